/*
 * Keeps command results apart from what the libraries print, and turns numbers and text into the
 * forms scripts read. redirect_diagnostics() copies the original standard output into a private
 * stream kept in g_results, then points descriptor 1 at standard error or /dev/null. After that,
 * results() and put_line() still reach the original destination, while anything else written to
 * stdout is moved aside. Number parsing and formatting use from_chars/to_chars, which ignore the
 * process locale. progress_bar_t draws on standard error only when it is a terminal, and it
 * remembers its last drawing so that it can skip redraws that would look the same.
 */
#include "cli_text.h"

#include "drv/drv_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {
// Null until redirect_diagnostics() succeeds; until then results() falls back to stdout, so output
// works with or without the redirection.
std::FILE* g_results = nullptr;
}  // namespace

std::FILE* results()
{
    return g_results != nullptr ? g_results : stdout;
}

void redirect_diagnostics(bool verbose)
{
    // Pending stdout data must reach the original destination before descriptor 1 is pointed
    // elsewhere.
    std::fflush(stdout);
    // The copy is placed at descriptor 3 or above, so it cannot take 0–2, and it is close-on-exec,
    // so child processes do not inherit it.
    const int keep = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (keep < 0)
        return;
    std::FILE* f = fdopen(keep, "w");
    // Every failure path returns with descriptor 1 unchanged, so results and diagnostics simply
    // stay mixed on stdout.
    if (f == nullptr) {
        close(keep);
        return;
    }
    // Verbose sends diagnostics to a duplicate of stderr; otherwise they are discarded in
    // /dev/null.
    const int target = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target < 0) {
        std::fclose(f);
        return;
    }
    // Once dup2 has run, descriptor 1 refers to the target, so the temporary descriptor is no
    // longer needed.
    dup2(target, STDOUT_FILENO);
    close(target);
    g_results = f;
}

bool put_line(const std::string& line)
{
    std::FILE* f = results();
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    // A failed flush, such as a write error after the reader has closed the pipe, yields false so
    // that the caller can stop producing lines.
    return std::fflush(f) == 0 && !std::ferror(f);
}

bool parse_number(const std::string& text, double& out)
{
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars accepts a leading '-' but not '+', so one '+' is skipped here to accept text like
    // "+12.5".
    if (b != e && *b == '+')
        ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    // Refuses empty text, partial parses ("12abc" stops before e), out-of-range values, and
    // "inf"/"nan", which general format parses but isfinite rejects.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool parse_integer(const std::string& text, long long min, long long max, long long& out)
{
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    long long v = 0;
    const auto r = std::from_chars(b, e, v, 10);
    // For example, "300" with max 255 fails, and text beyond the range of long long fails through
    // result_out_of_range.
    if (r.ec != std::errc() || r.ptr != e || v < min || v > max)
        return false;
    out = v;
    return true;
}

std::string format_number(double value)
{
    return drv_text::format(value);
}

std::string format_fixed(double value, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // When the fixed text does not fit in 64 characters, to_chars reports an error and "0" is
    // returned.
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c >= 0x80) {
                // Instruments answer ASCII; anything else is shown, not trusted as UTF-8.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string json_number(double value)
{
    // JSON has no literals for NaN or infinities.
    if (!std::isfinite(value))
        return "null";
    // Shortest text that reads back as the same double: valid JSON.
    char buf[64];
    // The shortest round-trip form of a double fits well within 64 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Whether stderr is a terminal is decided once, at construction.
progress_bar_t::progress_bar_t(std::string label) : m_label(std::move(label)), m_tty(isatty(STDERR_FILENO) == 1) {}

progress_bar_t::~progress_bar_t()
{
    // Ends the bar's line so that later stderr output does not continue on it.
    finish();
}

void progress_bar_t::update(double fraction, const std::string& detail)
{
    if (!m_tty)
        return;
    // NaN and infinities become 0, and other values are clamped, for example 1.7 becomes 1.0.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    // Truncated to tenths of a percent: 0.4567 gives 456, which is printed as 45%.
    const int permille = static_cast<int>(fraction * 1000);
    // Frequent calls with tiny steps redraw only when the visible permille or the detail changes.
    if (permille == m_last_permille && detail == m_last_detail)
        return;
    m_last_permille = permille;
    m_last_detail = detail;
    constexpr int width = 30;
    // A fraction of 0.5 fills 15 of the 30 cells.
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    // "\r" returns to the start of the line and "\033[K" erases what a longer previous drawing
    // left beyond the new text.
    std::fprintf(stderr, "\r%s [%s] %3d%% %s\033[K", m_label.c_str(), bar.c_str(), permille / 10, detail.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void progress_bar_t::finish()
{
    if (m_drawn) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        // Cleared so that a later finish(), including the one in the destructor, prints no extra
        // blank line.
        m_drawn = false;
    }
}

}  // namespace cli
