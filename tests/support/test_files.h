#pragma once
// Scratch files for tests: a private directory removed with everything in
// it, and whole-file reads and writes.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class test_tmp_dir_t {
public:
    // The directory is /tmp/<prefix>_XXXXXX. Failing to make it throws, so the
    // test fails rather than running (and later removing) somewhere else.
    explicit test_tmp_dir_t(const std::string& prefix)
    {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("could not make " + tmpl);
        m_dir = tmpl;
    }
    ~test_tmp_dir_t()
    {
        const std::string cmd = "rm -rf '" + m_dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
    test_tmp_dir_t(const test_tmp_dir_t&) = delete;
    test_tmp_dir_t& operator=(const test_tmp_dir_t&) = delete;

    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    const std::string& dir() const { return m_dir; }

    // Names in the directory, "." and ".." left out, in directory order.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        DIR* d = ::opendir(m_dir.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        if (d)
            ::closedir(d);
        return out;
    }

private:
    std::string m_dir;
};

inline std::string test_read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void test_write_all(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline void test_write_all(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<std::string> test_read_lines(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}
