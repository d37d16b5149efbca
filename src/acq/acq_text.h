// Number text and line reading shared by the record file and the list CSV.
// Every conversion is locale independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Longest text acq_put_fixed3 can produce (about 1.8e308 has 309 digits).
constexpr std::size_t acq_fixed3_max = 320;
// Longest shortest-form text of a double or int.
constexpr std::size_t acq_shortest_max = 32;

// Writes x in fixed notation with three decimals ("12.345", "-0.002") at p;
// p must have acq_fixed3_max bytes.  Returns the end of the text.
char* acq_put_fixed3(char* p, double x);
// Shortest text that reads back to exactly x ("0.1", "1e-05", "3600.001").
char* acq_put_shortest(char* p, double x);
char* acq_put_int(char* p, long long x);

// Reads one number at p the way scanf's "%lf" reads those the program
// writes: blanks skipped, optional sign, decimal or exponent notation,
// "inf" and "nan".  Returns the end of the number, or null when there is
// none or it is out of the double range.
const char* acq_scan_double(const char* p, const char* end, double& out);
// "%d": blanks skipped, optional sign, decimal digits; null when none or
// out of the int range.
const char* acq_scan_int(const char* p, const char* end, int& out);
// atoi's rule: blanks skipped, optional sign, digits up to the first other
// character, 0 without digits; saturates at the int range.
int acq_atoi(std::string_view text);

// Splits a byte stream into lines with a bounded buffer, so that a file
// without line ends (or a binary one) costs no more memory than max_line.
class acq_line_reader_t {
public:
    // Fills the buffer, returns the bytes read (0 at the end).
    using source_t = std::function<std::size_t(char*, std::size_t)>;

    explicit acq_line_reader_t(source_t source, std::size_t max_line = 64 * 1024);
    // Reads from an open stream (not owned).
    explicit acq_line_reader_t(std::FILE* file, std::size_t max_line = 64 * 1024);
    // Reads from memory (not copied).
    acq_line_reader_t(const char* data, std::size_t size, std::size_t max_line = 64 * 1024);

    // Next line without its line end ("\n" or "\r\n"); valid until the next
    // call.  A line longer than max_line is cut there, the rest skipped, and
    // truncated() says so.  False at the end of the input.
    bool next(std::string_view& line);
    bool truncated() const { return m_truncated; }
    // True when the source reported a read error (the input ends there).
    bool failed() const { return m_failed; }

private:
    bool _fill();

    source_t m_source;
    std::FILE* m_file = nullptr;
    const char* m_mem = nullptr;
    std::size_t m_mem_left = 0;
    std::size_t m_max_line;
    std::vector<char> m_buf;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_skipping = false;
    bool m_truncated = false;
    bool m_failed = false;
};

// Writes a whole file next to its final path and renames it into place, so
// a failed write never leaves a half-written file or harms an old one.
class acq_atomic_file_t {
public:
    explicit acq_atomic_file_t(const std::string& path);
    ~acq_atomic_file_t();  // discards the file unless commit() succeeded
    acq_atomic_file_t(const acq_atomic_file_t&) = delete;
    acq_atomic_file_t& operator=(const acq_atomic_file_t&) = delete;

    bool is_open() const { return m_file != nullptr; }
    bool write(const char* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Flushes, closes and renames; false (and nothing replaced) on any error.
    bool commit();

private:
    std::string m_path;
    std::string m_tmp_path;
    std::FILE* m_file = nullptr;
    bool m_ok = true;
};
