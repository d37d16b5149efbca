#ifndef CFG_HOME_RECORD_H
#define CFG_HOME_RECORD_H

#include "plib/plib.h"

#include <cstdint>
#include <map>

// One channel of the Home settings.  Field names are the configuration
// file's keys.
struct cfg_home_channel_t {
    plib_switch_t onoff = PLIB_SWITCH_OFF;
    plib_sense_t sense = PLIB_SENSE_2W;
    double voltage = 0;
    double current = 0;
    std::uint32_t output_enable = 0;
    std::uint32_t list_enable = 0;
    std::uint32_t list_coupling = 0;
    plib_priority_t priority = PLIB_PRIORITY_CV;
};

// The whole Home settings of one instrument, as saved and recalled.
struct cfg_home_record_t {
    plib_out_mode_t out_mode = PLIB_OUT_MODE_INDEPENDENT;
    plib_switch_t output_state = PLIB_SWITCH_OFF;
    std::map<plib_ch_t, cfg_home_channel_t> channels;
};

// Initial work mode of a model's series: M_INDEPEN for N000X, MASTER for
// R000X, INDEPENDENT otherwise.
plib_out_mode_t cfg_home_default_out_mode(const std::string& model);

#endif
