#pragma once
// Wire text of numbers: the one place where drivers turn numbers into
// command text and replies into numbers. Independent of the process locale
// (a desktop session may have installed a comma-decimal one).

#include <cstdint>
#include <string>

namespace drv_text {

// General notation, at most 6 significant digits ("%.6g" in the C locale):
// 12.5, 0.0001, 1e-05, 1.23457e+06, 2. Empty for NaN and infinities, which
// no instrument accepts; callers refuse those before sending.
std::string format(double value);

// Decimal integer without sign or leading zeros.
std::string format(std::uint64_t value);

// Every parser returns false for a reply that carries no usable value and
// then leaves `out` untouched.

// Floating-point number at the start of the reply (leading blanks and '+'
// allowed, trailing text ignored). NaN and infinities are refused.
bool parse_double(const std::string& reply, double& out);

// Decimal integer at the start of the reply, within the int range.
bool parse_int(const std::string& reply, int& out);

// Hexadecimal status word (leading blanks, optional "0x"); negative or
// wider than int is refused.
bool parse_hex(const std::string& reply, int& out);

// Floating-point number truncated toward zero, for states the instrument
// sends as numbers ("1.000").
bool parse_trunc(const std::string& reply, int& out);

// Text reply without its line terminator (every trailing CR/LF removed).
// An empty result is refused.
bool parse_text(const std::string& reply, std::string& out);

}  // namespace drv_text
