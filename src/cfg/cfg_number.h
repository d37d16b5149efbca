#ifndef CFG_NUMBER_H
#define CFG_NUMBER_H

#include <cstdint>
#include <string>
#include <string_view>

// Locale-independent number text for the files of the configuration layer.

// Shortest text that reads back as exactly `v` (30.125 -> "30.125",
// 123456 -> "123456", 0.1 -> "0.1").
std::string cfg_number_to_text(double v);

// Fixed notation with `decimals` digits after the point.
std::string cfg_number_to_fixed(double v, int decimals);

// Parsers accept surrounding blanks (space, tab, CR, LF) and nothing else
// around the number.  They return false and leave `out` alone on anything
// that is not entirely a number in range.
bool cfg_text_to_double(std::string_view text, double& out);          // finite only
bool cfg_text_to_int(std::string_view text, std::int64_t& out);        // base 10, optional sign
bool cfg_text_to_uint(std::string_view text, std::uint64_t& out);      // base 10
bool cfg_text_to_hex(std::string_view text, std::uint64_t& out);       // base 16, optional 0x/0X

// "true"/"false" as written by the configuration file, and the numeric
// forms other writers use ("1"/"0", any non-zero integer is true).
bool cfg_text_to_bool(std::string_view text, bool& out);

std::string_view cfg_trim(std::string_view text);

// Clamping rule of the ranged settings: the lower bound when it is at or
// above the value, else the upper bound when it is at or below the value,
// else the value.  A NaN (which compares false both ways) gives the lower
// bound rather than slipping through.
double cfg_clamp(double value, double lower, double upper);

#endif
