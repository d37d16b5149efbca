// Text of arbelctl: numbers read and written independently of the process
// locale, JSON strings, and the progress bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// Results go to this stream (standard output as the program started); the
// core libraries' own diagnostic prints on file descriptor 1 are moved out
// of the way by redirect_diagnostics(), so that scripts read only results.
std::FILE* results();
// Keeps the original standard output for results() and sends what the
// libraries print there to standard error (verbose) or nowhere.
void redirect_diagnostics(bool verbose);
// Writes one line to results(); false when the reader is gone.
bool put_line(const std::string& line);

// Whole text as a finite decimal number ("12.5", "1e-3"); no locale, no
// trailing characters.
bool parse_number(const std::string& text, double& out);
// Whole text as a decimal integer within [min, max].
bool parse_integer(const std::string& text, long long min, long long max, long long& out);

// The drivers' rule: general notation, 6 significant digits.
std::string format_number(double value);
// Fixed notation with `decimals` digits after the point.
std::string format_fixed(double value, int decimals);

// A JSON string literal, quotes included.
std::string json_string(const std::string& text);
// A JSON number; null for NaN and infinities.
std::string json_number(double value);

// One-line progress bar on standard error, drawn only when standard error
// is a terminal; finish() ends its line.
class progress_bar_t {
public:
    explicit progress_bar_t(std::string label);
    ~progress_bar_t();
    progress_bar_t(const progress_bar_t&) = delete;
    progress_bar_t& operator=(const progress_bar_t&) = delete;

    bool shown() const { return m_tty; }
    // fraction in [0, 1]; `detail` follows the percentage.
    void update(double fraction, const std::string& detail = std::string());
    void finish();

private:
    std::string m_label;
    bool m_tty;
    bool m_drawn = false;
    int m_last_permille = -1;
    std::string m_last_detail;
};

}  // namespace cli
