// The list CSV file: per channel block a header line, one line per step and
// an empty line.  Numbers are written in their shortest exact form, so a
// step time of 3600.001 s comes back as written; files with the older
// six-digit numbers read as before.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "drv/drv_types.h"

class acq_line_reader_t;

// Channel (plib_ch_t as integer) to its steps, in step order.
using cfg_list_step_map_t = std::map<int, std::vector<cfg_list_step_t>>;

constexpr const char* cfg_list_csv_header = "Step,Voltage(V),Current(A),Time(s)";
constexpr const char* cfg_list_csv_header_ext = ",Delay(s),Mode,Rslope(V/A),Fslope(V/A)";
constexpr const char* cfg_list_csv_separator = ",";

// Limits beyond which a file is not a list file: the instrument's step
// count is 16 bits (steps of all blocks together), and nothing has more
// than a handful of channels.
constexpr std::size_t cfg_list_csv_max_steps = 65535;
constexpr std::size_t cfg_list_csv_max_blocks = 64;

// The whole file text for the map, channels in ascending order.
std::string cfg_list_csv_text(const cfg_list_step_map_t& map, bool extended);
// Writes the file (atomically: an old file is replaced only by a complete
// new one).  False for an empty path or when it cannot be written.
bool cfg_list_csv_write(const std::string& path, const cfg_list_step_map_t& map, bool extended);

// Reads blocks into map (block k under channel k, unless map has it).
// False when a non-empty line outside a block is not this instrument's
// header, or the file exceeds the limits above; map keeps what was read.
bool cfg_list_csv_parse(acq_line_reader_t& reader, cfg_list_step_map_t& map, bool extended);
bool cfg_list_csv_read(const std::string& path, cfg_list_step_map_t& map, bool extended);

// One step line; false when it does not give all fields (4 basic, 8
// extended) or a number is not finite.  Text after the last field is
// ignored, as the original pattern reader did.
bool cfg_list_csv_parse_step(const char* begin, const char* end, bool extended, cfg_list_step_t& step);
