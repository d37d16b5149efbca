// Shared enumerations, their fixed texts and the product catalogue.
// The numeric values are stored in files and used as button identifiers,
// and the texts go to the instruments and the configuration file verbatim,
// so neither may change.
#pragma once

#include <cstdint>
#include <map>
#include <string>

enum plib_ch_t : int {
    PLIB_CH_1 = 0,
    PLIB_CH_2 = 1,
    PLIB_CH_3 = 2,
    PLIB_CH_4 = 3,
};

enum plib_switch_t : int {
    PLIB_SWITCH_OFF = 0,
    PLIB_SWITCH_ON = 1,
};

enum plib_out_mode_t : int {
    PLIB_OUT_MODE_INDEPENDENT = 0,
    PLIB_OUT_MODE_SERIES = 1,
    PLIB_OUT_MODE_PARALLEL = 2,
    PLIB_OUT_MODE_M_INDEPEN = 3,
    PLIB_OUT_MODE_SLAVE = 4,
    PLIB_OUT_MODE_MASTER = 5,
    PLIB_OUT_MODE_S_SERIES = 16,
    PLIB_OUT_MODE_S_PAREL = 17,
    PLIB_OUT_MODE_M_SERIES = 32,
    PLIB_OUT_MODE_M_PAREL_1 = 33,
    PLIB_OUT_MODE_M_PAREL_2 = 34,
};

enum plib_sense_t : int {
    PLIB_SENSE_2W = 0,
    PLIB_SENSE_4W = 1,
};

enum plib_priority_t : int {
    PLIB_PRIORITY_CC = 0,
    PLIB_PRIORITY_CV = 1,
};

enum plib_response_mode_t : int {
    PLIB_RESPONSE_MODE_FAST = 0,
    PLIB_RESPONSE_MODE_SLOPE = 1,
};

enum plib_kvr_series_t : int {
    PLIB_KVR_SERIES_NONE = 0,
    PLIB_KVR_SERIES_COMMON = 1,
    PLIB_KVR_SERIES_H000X = 2,
    PLIB_KVR_SERIES_RESERVED = 3,
    PLIB_KVR_SERIES_J000X = 4,
    PLIB_KVR_SERIES_M000X = 5,
    PLIB_KVR_SERIES_N000X = 6,
    PLIB_KVR_SERIES_R000X = 7,
};

enum plib_kvr_model_t : std::uint32_t {
    PLIB_KVR_MODEL_NONE = 0,
    PLIB_KVR_MODEL_COMMANDER = 1,
    PLIB_KVR_MODEL_BOOTLOADER = 2,

    PLIB_KVR_MODEL_H210X = 1000,
    PLIB_KVR_MODEL_H210X_C = 1001,
    PLIB_KVR_MODEL_H220X = 1002,
    PLIB_KVR_MODEL_H220X_C = 1003,

    PLIB_KVR_MODEL_J310C = 3000,
    PLIB_KVR_MODEL_J310X = 3003,
    PLIB_KVR_MODEL_J310X_C = 3004,
    PLIB_KVR_MODEL_J310X_E = 3005,

    PLIB_KVR_MODEL_M410X = 4000,
    PLIB_KVR_MODEL_M420X = 4001,
    PLIB_KVR_MODEL_M430X = 4002,

    PLIB_KVR_MODEL_N601X = 5000,
    PLIB_KVR_MODEL_N602X = 5001,
    PLIB_KVR_MODEL_N603X = 5002,
    PLIB_KVR_MODEL_N604X = 5003,
    PLIB_KVR_MODEL_N605X = 5004,
    PLIB_KVR_MODEL_N611X = 5005,
    PLIB_KVR_MODEL_N621X = 5006,
    PLIB_KVR_MODEL_N622X = 5007,
    PLIB_KVR_MODEL_N623X = 5008,
    PLIB_KVR_MODEL_N624X = 5009,
    PLIB_KVR_MODEL_N625X = 5010,
    PLIB_KVR_MODEL_N631X = 5011,
    PLIB_KVR_MODEL_N632X = 5012,
    PLIB_KVR_MODEL_N633X = 5013,
    PLIB_KVR_MODEL_N634X = 5014,
    PLIB_KVR_MODEL_N635X = 5015,

    // Identifier order differs from name order in this series.
    PLIB_KVR_MODEL_R720X = 6000,
    PLIB_KVR_MODEL_R710X = 6001,
    PLIB_KVR_MODEL_R730X = 6002,
};

// Kind of notification a remote service gives its window.
enum plib_remote_notify_t : int {
    PLIB_REMOTE_NOTIFY_DISCONNECT = 0,  // six transfers in a row failed
};

enum plib_acq_notify_t : int {
    PLIB_ACQ_NOTIFY_MEASURE = 0,    // new values
    PLIB_ACQ_NOTIFY_BUFF_FULL = 1,  // in-memory series full
};

enum plib_wave_display_mode_t : int {
    PLIB_WAVE_DISPLAY_MODE_LIVE = 0,
    PLIB_WAVE_DISPLAY_MODE_FILE = 1,
};

// Newest measurement of one channel.
struct plib_latest_data_t {
    double current = 0;
    double voltage = 0;
    double power = 0;
    std::uint32_t time_ms = 0;
};

// "CH" followed by ch + 1.
std::string plib_ch_to_text(plib_ch_t ch);
// Number after the first two characters, minus one; the range is not checked.
// Throws std::out_of_range for text shorter than two characters and
// std::invalid_argument when no digits follow.
plib_ch_t plib_text_to_ch(const std::string& text);

std::string plib_switch_to_text(plib_switch_t sw);
plib_switch_t plib_text_to_switch(const std::string& text);

std::string plib_out_mode_to_text(plib_out_mode_t mode);
plib_out_mode_t plib_text_to_out_mode(const std::string& text);

std::string plib_sense_to_text(plib_sense_t sense);
plib_sense_t plib_text_to_sense(const std::string& text);

std::string plib_priority_to_text(plib_priority_t priority);
plib_priority_t plib_text_to_priority(const std::string& text);

std::string plib_response_mode_to_text(plib_response_mode_t mode);
plib_response_mode_t plib_text_to_response_mode(const std::string& text);

// Every supported model by name and identifier, sorted into series.
// Built once on first use and only read afterwards, so it needs no lock.
class plib_product_catalogue_t {
public:
    static const plib_product_catalogue_t& instance();

    plib_product_catalogue_t(const plib_product_catalogue_t&) = delete;
    plib_product_catalogue_t& operator=(const plib_product_catalogue_t&) = delete;

    // By identifier range, not by presence in the table: 3001 is J000X.
    plib_kvr_series_t series_of(plib_kvr_model_t id) const;
    std::string name_of(plib_kvr_model_t id) const;
    plib_kvr_series_t series_of(const std::string& name) const;
    plib_kvr_model_t id_of(const std::string& name) const;
    bool contains(const std::string& name) const;
    // Series 0 gives every real series (the common pseudo-models left out);
    // a series above 7 gives nothing.
    void models_of(plib_kvr_series_t series, std::map<plib_kvr_model_t, std::string>& out) const;

    // Number of channels of a model, 0 for the pseudo-models and unknown ids.
    unsigned channels_of(plib_kvr_model_t id) const;
    // Name shown for a series in the user interface; empty for 0 and 3.
    static std::string series_name(plib_kvr_series_t series);

private:
    plib_product_catalogue_t();

    static constexpr int series_count = 8;
    std::map<plib_kvr_model_t, std::string> m_models[series_count];
    std::map<plib_kvr_model_t, unsigned> m_channels;
    std::map<std::string, plib_kvr_series_t> m_series_of_name;
};
