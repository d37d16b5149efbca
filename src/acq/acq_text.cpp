/*
 * Provides text helpers for the acquisition files: number formatting into caller buffers of fixed
 * size, number scanning over [p, end) that returns the position after the number or null, a line
 * reader, and a file writer. The reader serves lines from a callback, a FILE or a memory block as
 * views of its own buffer; a view stays valid only until the next call, which may compact and
 * refill that buffer. The writer fills a temporary file beside the target and renames it over the
 * target on commit.
 */
#include "acq/acq_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_blanks(const char* p, const char* end)
{
    while (p != end && is_blank(*p)) {
        ++p;
    }
    return p;
}

// One number after optional blanks and an optional '+' (from_chars takes
// no '+'); out is left alone when there is none. fmt is from_chars' base or
// format argument.
template <typename T, typename Fmt>
const char* scan_number(const char* p, const char* end, T& out, Fmt fmt)
{
    // Blanks here include line ends. After a '+', another sign is refused, so "+-1" and "++1"
    // fail, while from_chars itself accepts a leading '-'.
    p = skip_blanks(p, end);
    if (p == end) {
        return nullptr;
    }
    if (*p == '+') {
        ++p;
        if (p == end || *p == '-' || *p == '+') {
            return nullptr;
        }
    }
    T v = 0;
    // A failed or out-of-range conversion stores nothing and returns null.
    auto r = std::from_chars(p, end, v, fmt);
    if (r.ec != std::errc()) {
        return nullptr;
    }
    out = v;
    return r.ptr;
}

}  // namespace

char* acq_put_fixed3(char* p, double x)
{
    // Three decimals. If the text would exceed acq_fixed3_max characters, nothing is written and p
    // comes back unchanged.
    auto r = std::to_chars(p, p + acq_fixed3_max, x, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? r.ptr : p;
}

char* acq_put_shortest(char* p, double x)
{
    auto r = std::to_chars(p, p + acq_shortest_max, x);
    return r.ec == std::errc() ? r.ptr : p;
}

char* acq_put_int(char* p, long long x)
{
    return std::to_chars(p, p + acq_shortest_max, x).ptr;
}

const char* acq_scan_double(const char* p, const char* end, double& out)
{
    return scan_number(p, end, out, std::chars_format::general);
}

const char* acq_scan_int(const char* p, const char* end, int& out)
{
    return scan_number(p, end, out, 10);
}

// Reads optional blanks, one sign and leading digits, stopping at any other character, so " 12 ch"
// gives 12 and "x" gives 0. The magnitude is capped at INT_MAX + 1 while reading, so long digit
// strings clamp to INT_MAX, or to INT_MIN when negative.
int acq_atoi(std::string_view text)
{
    const char* p = skip_blanks(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    bool neg = false;
    if (p != end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    long long v = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) {
            v = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (neg) {
        v = -v;
    }
    if (v > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(v);
}

// A max_line of 0 becomes 1. The buffer holds one full line plus 64 KiB, so a line at the limit
// can still be found with room to read past it.
acq_line_reader_t::acq_line_reader_t(source_t source, std::size_t max_line)
    : m_source(std::move(source)), m_max_line(max_line == 0 ? 1 : max_line)
{
    m_buf.resize(m_max_line + 64 * 1024);
}

acq_line_reader_t::acq_line_reader_t(std::FILE* file, std::size_t max_line)
    : m_file(file), m_max_line(max_line == 0 ? 1 : max_line)
{
    m_buf.resize(m_max_line + 64 * 1024);
}

acq_line_reader_t::acq_line_reader_t(const char* data, std::size_t size, std::size_t max_line)
    : m_mem(data), m_mem_left(size), m_max_line(max_line == 0 ? 1 : max_line)
{
    m_buf.resize(m_max_line + 64 * 1024);
}

// Unread bytes are moved to the front before reading, which keeps m_begin..m_end contiguous. The
// function returns false on a full buffer or at end of input, and once m_eof is set every later
// call returns false at once.
bool acq_line_reader_t::_fill()
{
    if (m_eof) {
        return false;
    }
    if (m_begin > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    char* dst = m_buf.data() + m_end;
    const std::size_t room = m_buf.size() - m_end;
    if (room == 0) {
        return false;
    }
    std::size_t got = 0;
    // The memory block is used when one was given, or when neither a FILE nor a callback is set.
    if (m_mem != nullptr || (!m_file && !m_source)) {
        got = m_mem_left < room ? m_mem_left : room;
        if (got > 0) {
            std::memcpy(dst, m_mem, got);
            m_mem += got;
            m_mem_left -= got;
        }
    } else if (m_file != nullptr) {
        got = std::fread(dst, 1, room, m_file);
        // A read error sets m_failed and is otherwise treated as end of input.
        if (got == 0 && std::ferror(m_file)) {
            m_failed = true;
        }
    } else {
        got = m_source(dst, room);
    }
    if (got == 0) {
        m_eof = true;
        return false;
    }
    m_end += got;
    return true;
}

bool acq_line_reader_t::next(std::string_view& line)
{
    // After a truncated line, the rest of that physical line is dropped up to and including its
    // line feed, refilling as needed.
    if (m_skipping) {
        for (;;) {
            const char* b = m_buf.data() + m_begin;
            const void* nl = std::memchr(b, '\n', m_end - m_begin);
            if (nl != nullptr) {
                m_begin = static_cast<std::size_t>(static_cast<const char*>(nl) - m_buf.data()) + 1;
                break;
            }
            m_begin = m_end;
            if (!_fill()) {
                break;
            }
        }
        m_skipping = false;
    }
    std::size_t scanned = 0;  // bytes after m_begin known to hold no line feed
    for (;;) {
        const char* b = m_buf.data() + m_begin;
        const std::size_t avail = m_end - m_begin;
        // scanned keeps searches from covering the same bytes again after a refill. It stays valid
        // because compaction keeps offsets relative to m_begin.
        const void* nl = avail > scanned ? std::memchr(b + scanned, '\n', avail - scanned) : nullptr;
        if (nl != nullptr) {
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
            m_begin += len + 1;
            // A line longer than m_max_line is cut to the limit and marked truncated, with its CR
            // kept. A shorter line loses one trailing CR, so "a\r\n" gives "a".
            if (len > m_max_line) {
                len = m_max_line;
                m_truncated = true;
            } else {
                m_truncated = false;
                if (len > 0 && b[len - 1] == '\r') {
                    --len;
                }
            }
            line = std::string_view(b, len);
            return true;
        }
        scanned = avail;
        // With max_line 4 and "abcdefg" buffered but no line feed, "abcd" is returned truncated,
        // and the next call skips to just past the next line feed.
        if (avail > m_max_line) {
            // No line end within the limit: hand out the head, skip the rest.
            line = std::string_view(b, m_max_line);
            m_begin = m_end;
            m_truncated = true;
            m_skipping = true;
            return true;
        }
        if (!_fill()) {
            // A final line without a line feed is still returned, and is not marked truncated.
            if (m_end > m_begin) {
                std::size_t len = m_end - m_begin;
                const char* s = m_buf.data() + m_begin;
                m_begin = m_end;
                m_truncated = false;
                if (len > 0 && s[len - 1] == '\r') {
                    --len;
                }
                line = std::string_view(s, len);
                return true;
            }
            return false;
        }
    }
}

namespace {
// Shared by all writers in the process, so two temporaries made at once get different names.
std::atomic<unsigned> g_tmp_counter{0};
}

// The temporary sits beside the target, named from the path, the process id and a counter, such as
// "data.csv.~1234-0". O_EXCL refuses an existing name, and up to 100 names are tried while
// creation fails with EEXIST. A new target gets 0666 as masked by the umask.
acq_atomic_file_t::acq_atomic_file_t(const std::string& path) : m_path(path)
{
    if (path.empty()) {
        return;
    }
    // The file we replace keeps its permissions; never rename over a device,
    // FIFO or directory.
    bool keep_mode = false;
    mode_t mode = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return;
        }
        keep_mode = true;
        // Only the permission bits are kept; fchmod gives them to the temporary, so the renamed
        // file keeps the old mode.
        mode = st.st_mode & 07777;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_tmp_path = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(g_tmp_counter.fetch_add(1));
        int fd = ::open(m_tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (keep_mode) {
                (void)::fchmod(fd, mode);
            }
            m_file = ::fdopen(fd, "wb");
            if (m_file == nullptr) {
                ::close(fd);
                ::unlink(m_tmp_path.c_str());
            }
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

// A writer dropped without commit closes and deletes its temporary, leaving the target as it was.
acq_atomic_file_t::~acq_atomic_file_t()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        ::unlink(m_tmp_path.c_str());
    }
}

// The first short write makes every later write and the commit fail.
bool acq_atomic_file_t::write(const char* data, std::size_t size)
{
    if (m_file == nullptr || !m_ok) {
        return false;
    }
    if (size > 0 && std::fwrite(data, 1, size, m_file) != size) {
        m_ok = false;
    }
    return m_ok;
}

bool acq_atomic_file_t::commit()
{
    if (m_file == nullptr) {
        return false;
    }
    // fclose runs even after an earlier failure, so the stream is released either way. The rename
    // happens only if the data were flushed, synced and closed without error.
    bool ok = m_ok && std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    ok = (std::fclose(m_file) == 0) && ok;
    m_file = nullptr;
    // rename replaces the target in one step, so a reader sees either the old file or the new one.
    if (ok && ::rename(m_tmp_path.c_str(), m_path.c_str()) == 0) {
        // Make the rename itself durable.
        const auto slash = m_path.find_last_of('/');
        // The directory comes from the path: "a.csv" gives ".", "/a.csv" gives "/", and "d/a.csv"
        // gives "d".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }
    ::unlink(m_tmp_path.c_str());
    return false;
}
