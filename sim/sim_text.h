// Locale-independent text helpers for the simulated SCPI parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr_sim {

std::string sim_upper(std::string_view s);
std::string_view sim_trim(std::string_view s);
// Splits "A,B , C" into trimmed pieces; an empty text gives no pieces.
std::vector<std::string> sim_split_args(std::string_view s);

// Numbers as the firmware prints them: general notation, 6 significant digits.
std::string sim_format_number(double v);
std::string sim_format_hex2(unsigned v);

// Whole-token parses; nullopt for anything else (no locale involved).
std::optional<double> sim_parse_double(std::string_view s);
std::optional<std::uint32_t> sim_parse_uint(std::string_view s);
// "ON"/"OFF"/"1"/"0", any case
std::optional<bool> sim_parse_switch(std::string_view s);
// "CH1".."CHn" (any case) -> 0-based index below n
std::optional<int> sim_parse_channel(std::string_view s, int channels);
bool sim_iequal(std::string_view a, std::string_view b);

} // namespace kvr_sim
