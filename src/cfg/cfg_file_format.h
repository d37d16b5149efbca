#ifndef CFG_FILE_FORMAT_H
#define CFG_FILE_FORMAT_H

// The ".power" configuration file: one `cfg_data` element per instrument
// under `root`.  This layer only turns plain records into XML and back; the
// per-instrument writer (cfg_file.h) gathers the records from the live
// settings objects and puts recalled ones back.

#include "cfg/cfg_home_record.h"
#include "cfg/cfg_wave_settings.h"
#include "plib/plib.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr const char* cfg_file_software_version = "V1.0.2";

// Anything larger is not a configuration file we wrote; refusing it keeps a
// stray multi-gigabyte file from being read into memory.
constexpr std::size_t cfg_file_max_bytes = 16u * 1024u * 1024u;
// Steps kept per channel on recall (instruments take at most a few hundred).
constexpr std::size_t cfg_file_max_steps = 1000;
// A recall opens one tab per instrument; the window holds at most ten.
constexpr std::size_t cfg_file_max_instruments = 10;

// What the driver answers about the instrument; decides which optional
// elements are written and read.
struct cfg_file_ch_caps_t {
    bool sense = false;
    bool priority = false;
    bool output_enable = false;
    bool list_enable = false;
    bool list_coupling = false;
};

struct cfg_file_caps_t {
    bool has_out_mode = false;
    bool has_list_slope = false;
    std::vector<plib_ch_t> channels;               // the driver's channel list
    std::map<plib_ch_t, cfg_file_ch_caps_t> ch;    // per channel of that list

    bool has_channel(plib_ch_t c) const;
    cfg_file_ch_caps_t caps_of(plib_ch_t c) const; // all false when unknown
};

struct cfg_file_list_param_t {
    bool use_onpc = false;
    std::int32_t steps = 0;
    std::int32_t cycles = 1;
};

struct cfg_file_list_step_t {
    std::int32_t step = 0;
    double voltage = 0;
    double current = 0;
    double time = 0;
    double delay = 0;
    std::int32_t mode = PLIB_RESPONSE_MODE_FAST;
    double rise_slope = 0;
    double fall_slope = 0;
};

struct cfg_file_list_t {
    std::map<plib_ch_t, cfg_file_list_param_t> params;
    std::map<plib_ch_t, std::vector<cfg_file_list_step_t>> steps;
};

// One instrument's `cfg_data` element.
struct cfg_file_instrument_t {
    std::string product_type;
    cfg_home_record_t home;
    cfg_file_list_t list;
    cfg_wave_settings_t wave;
};

// The numbers of the file are written in their shortest exact form
// (30.125 stays 30.125); files with rounded numbers still read.

// Serialises the document with one tab per level and writes it atomically.
bool cfg_file_save_document(const pugi::xml_document& doc, const std::string& path);

// A new file with the declaration, `root` and `SoftwareVersion`.
bool cfg_file_create(const std::string& path);

// Loads a configuration file.  True when it has a `root` element.  A file
// cut short (crash of an older writer, truncated copy) keeps the instruments
// that were complete before the cut; a huge, binary or unparsable file gives
// false.
bool cfg_file_load(const std::string& path, pugi::xml_document& doc);
// The same for a file already in memory.
bool cfg_file_load_buffer(const char* data, std::size_t size, pugi::xml_document& doc);

// Document to text, one tab per level.
std::string cfg_file_to_text(const pugi::xml_document& doc);

// The `cfg_data` elements of a loaded document, in file order, at most
// cfg_file_max_instruments of them.
std::vector<pugi::xml_node> cfg_file_instruments(const pugi::xml_document& doc);

// Text of `product_type`, trimmed; empty when missing.
std::string cfg_file_product_type(pugi::xml_node cfg_data);

// Appends one `cfg_data` element to `root`.
void cfg_file_append_instrument(pugi::xml_node root, const cfg_file_instrument_t& inst,
                                const cfg_file_caps_t& caps);

// Loads `path`, appends the instrument under its `root` and writes the file
// back.  False (and the file unchanged) when the file cannot be loaded, has
// no `root` or cannot be written.
bool cfg_file_save_instrument(const std::string& path, const cfg_file_instrument_t& inst,
                              const cfg_file_caps_t& caps);

// Reads one `cfg_data` element over `inst`.  Home and list are replaced by
// what the element holds (missing values read as their defaults); in the
// Wave part a missing or malformed colour, duration or point count keeps
// the value `inst` came in with.  Channels that are not the instrument's,
// malformed values and steps beyond cfg_file_max_steps are skipped.
void cfg_file_read_instrument(pugi::xml_node cfg_data, const cfg_file_caps_t& caps,
                              cfg_file_instrument_t& inst);

// "CH1".."CH4" to the channel; false for anything else ("CH9", "CHx").
bool cfg_file_text_to_ch(const std::string& text, plib_ch_t& ch);

#endif
