/*
 * Gives each test a scratch folder under /tmp that is deleted with its contents when the object is
 * destroyed, plus helpers that write, read and split whole text files. The files are opened in
 * binary mode, so line ends pass through unchanged.
 */
#pragma once
// Scratch files for the record and list file tests.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class acq_temp_dir_t {
public:
    acq_temp_dir_t()
    {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/acq_test_XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        m_dir = d != nullptr ? d : "/tmp";
    }
    ~acq_temp_dir_t()
    {
        // The folder name is single-quoted for the shell; a failed removal is only reported on
        // stderr.
        const std::string cmd = "rm -rf '" + m_dir + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
        }
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

inline void acq_write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string acq_read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::vector<std::string> acq_read_lines(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    // getline drops the newline but keeps a carriage return, so CRLF files give lines ending in
    // '\r'.
    while (std::getline(f, line)) {
        lines.push_back(line);
    }
    return lines;
}
