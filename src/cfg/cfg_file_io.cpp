/*
 * Whole-file reading and writing for the configuration layer. Writing hands the content to the
 * atomic-file helper, while reading opens without blocking, checks the file type and size, then
 * reads in 16 KiB chunks.
 */
#include "cfg/cfg_file_io.h"

#include "acq/acq_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool cfg_write_file_atomic(const std::string& path, const std::string& content)
{
    acq_atomic_file_t file(path);
    // The short-circuit means commit runs only after a successful write.
    return file.write(content) && file.commit();
}

bool cfg_read_file_limited(const std::string& path, std::size_t max_bytes, std::string& out)
{
    out.clear();
    // O_NONBLOCK keeps the open from stalling on a FIFO, which the S_ISREG check then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        return false;
    }
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried rather than treated as failure.
            if (errno == EINTR)
                continue;
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        // The file may grow while we read it: the limit still holds.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            out.clear();
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}
