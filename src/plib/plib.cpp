/*
 * Converts the shared enumerations to and from their fixed texts, and builds the product catalogue
 * from a table of models. Unknown text never fails the text-to-value functions except
 * plib_text_to_ch; they fall back to one fixed enumerator instead. The catalogue is one
 * function-local static, filled on the first call of instance() and only read afterwards. Its
 * constructor files each table row into a per-series map keyed by identifier and into a channel
 * map, then indexes the names by series. Lookups by name go through that index, while lookups by
 * identifier first derive the series from fixed identifier ranges.
 */
#include "plib/plib.h"

#include <string>
#include <utility>

namespace {

// Searched linearly in both directions, so each mode and each text should appear only once in
// out_mode_texts.
struct out_mode_text_t {
    plib_out_mode_t mode;
    const char* text;
};

constexpr out_mode_text_t out_mode_texts[] = {
    {PLIB_OUT_MODE_INDEPENDENT, "INDEPENDENT"},
    {PLIB_OUT_MODE_SERIES, "SERIES"},
    {PLIB_OUT_MODE_PARALLEL, "PARALLEL"},
    {PLIB_OUT_MODE_M_INDEPEN, "M_INDEPEN"},
    {PLIB_OUT_MODE_SLAVE, "SLAVE"},
    {PLIB_OUT_MODE_MASTER, "MASTER"},
    {PLIB_OUT_MODE_S_SERIES, "S_SERIES"},
    {PLIB_OUT_MODE_S_PAREL, "S_PAREL"},
    {PLIB_OUT_MODE_M_SERIES, "M_SERIES"},
    {PLIB_OUT_MODE_M_PAREL_1, "M_PAREL_1"},
    {PLIB_OUT_MODE_M_PAREL_2, "M_PAREL_2"},
};

// The series column must agree with the ranges in series_of(id), or name_of() searches the wrong
// map and returns empty; for example H210X is 1000, which is in 1000..1003 and so H000X, and its
// row is filed in m_models[2].
struct model_row_t {
    plib_kvr_model_t id;
    const char* name;
    plib_kvr_series_t series;
    unsigned channels;
};

constexpr model_row_t model_rows[] = {
    {PLIB_KVR_MODEL_COMMANDER, "commander", PLIB_KVR_SERIES_COMMON, 0},
    {PLIB_KVR_MODEL_BOOTLOADER, "bootloader", PLIB_KVR_SERIES_COMMON, 0},
    {PLIB_KVR_MODEL_H210X, "H210X", PLIB_KVR_SERIES_H000X, 1},
    {PLIB_KVR_MODEL_H210X_C, "H210X-C", PLIB_KVR_SERIES_H000X, 1},
    {PLIB_KVR_MODEL_H220X, "H220X", PLIB_KVR_SERIES_H000X, 1},
    {PLIB_KVR_MODEL_H220X_C, "H220X-C", PLIB_KVR_SERIES_H000X, 1},
    {PLIB_KVR_MODEL_J310C, "J310C", PLIB_KVR_SERIES_J000X, 2},
    {PLIB_KVR_MODEL_J310X, "J310X", PLIB_KVR_SERIES_J000X, 2},
    {PLIB_KVR_MODEL_J310X_C, "J310X-C", PLIB_KVR_SERIES_J000X, 2},
    {PLIB_KVR_MODEL_J310X_E, "J310X-E", PLIB_KVR_SERIES_J000X, 2},
    {PLIB_KVR_MODEL_M410X, "M410X", PLIB_KVR_SERIES_M000X, 4},
    {PLIB_KVR_MODEL_M420X, "M420X", PLIB_KVR_SERIES_M000X, 4},
    {PLIB_KVR_MODEL_M430X, "M430X", PLIB_KVR_SERIES_M000X, 4},
    {PLIB_KVR_MODEL_N601X, "N601X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N602X, "N602X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N603X, "N603X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N604X, "N604X", PLIB_KVR_SERIES_N000X, 2},
    {PLIB_KVR_MODEL_N605X, "N605X", PLIB_KVR_SERIES_N000X, 3},
    {PLIB_KVR_MODEL_N611X, "N611X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N621X, "N621X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N622X, "N622X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N623X, "N623X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N624X, "N624X", PLIB_KVR_SERIES_N000X, 2},
    {PLIB_KVR_MODEL_N625X, "N625X", PLIB_KVR_SERIES_N000X, 3},
    {PLIB_KVR_MODEL_N631X, "N631X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N632X, "N632X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N633X, "N633X", PLIB_KVR_SERIES_N000X, 1},
    {PLIB_KVR_MODEL_N634X, "N634X", PLIB_KVR_SERIES_N000X, 2},
    {PLIB_KVR_MODEL_N635X, "N635X", PLIB_KVR_SERIES_N000X, 3},
    {PLIB_KVR_MODEL_R720X, "R720X", PLIB_KVR_SERIES_R000X, 1},
    {PLIB_KVR_MODEL_R710X, "R710X", PLIB_KVR_SERIES_R000X, 1},
    {PLIB_KVR_MODEL_R730X, "R730X", PLIB_KVR_SERIES_R000X, 1},
};

}  // namespace

std::string plib_ch_to_text(plib_ch_t ch)
{
    // PLIB_CH_2 (1) gives "CH2".
    return "CH" + std::to_string(static_cast<int>(ch) + 1);
}

// "CH3" gives substr "3", then 3 - 1 = 2, which is PLIB_CH_3; stoi stops at the first non-digit,
// so "CH3x" gives the same.
plib_ch_t plib_text_to_ch(const std::string& text)
{
    // substr throws std::out_of_range below two characters, stoi
    // std::invalid_argument without digits; file readers catch both.
    return static_cast<plib_ch_t>(std::stoi(text.substr(2)) - 1);
}

std::string plib_switch_to_text(plib_switch_t sw)
{
    switch (sw) {
    case PLIB_SWITCH_OFF:
        return "OFF";
    case PLIB_SWITCH_ON:
        return "ON";
    }
    // Reached only for a value outside the two enumerators, which yields an empty text.
    return {};
}

plib_switch_t plib_text_to_switch(const std::string& text)
{
    // Only the exact upper-case "ON" is on; "on", empty or unknown text gives OFF.
    return text == "ON" ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
}

std::string plib_out_mode_to_text(plib_out_mode_t mode)
{
    for (const auto& row : out_mode_texts) {
        if (row.mode == mode) {
            return row.text;
        }
    }
    // A value missing from the table, such as 6, is written as the independent mode.
    return "INDEPENDENT";
}

plib_out_mode_t plib_text_to_out_mode(const std::string& text)
{
    for (const auto& row : out_mode_texts) {
        if (text == row.text) {
            return row.mode;
        }
    }
    // Unknown or empty text reads as mode 0, the same default as unknown values get on output.
    return PLIB_OUT_MODE_INDEPENDENT;
}

std::string plib_sense_to_text(plib_sense_t sense)
{
    switch (sense) {
    case PLIB_SENSE_2W:
        return "2W";
    case PLIB_SENSE_4W:
        return "4W";
    }
    return {};
}

plib_sense_t plib_text_to_sense(const std::string& text)
{
    return text == "4W" ? PLIB_SENSE_4W : PLIB_SENSE_2W;
}

std::string plib_priority_to_text(plib_priority_t priority)
{
    switch (priority) {
    case PLIB_PRIORITY_CC:
        return "CC";
    case PLIB_PRIORITY_CV:
        return "CV";
    }
    return {};
}

plib_priority_t plib_text_to_priority(const std::string& text)
{
    // Unlike the other readers the default here is CV; only the exact "CC" gives CC.
    return text == "CC" ? PLIB_PRIORITY_CC : PLIB_PRIORITY_CV;
}

std::string plib_response_mode_to_text(plib_response_mode_t mode)
{
    switch (mode) {
    case PLIB_RESPONSE_MODE_FAST:
        return "FAST";
    case PLIB_RESPONSE_MODE_SLOPE:
        return "SLOPE";
    }
    return {};
}

plib_response_mode_t plib_text_to_response_mode(const std::string& text)
{
    return text == "SLOPE" ? PLIB_RESPONSE_MODE_SLOPE : PLIB_RESPONSE_MODE_FAST;
}

const plib_product_catalogue_t& plib_product_catalogue_t::instance()
{
    // Initialised on the first call; the language makes that initialisation happen once even with
    // concurrent first callers.
    static const plib_product_catalogue_t catalogue;
    return catalogue;
}

plib_product_catalogue_t::plib_product_catalogue_t()
{
    // Table rows are in series order, so the maps fill 1, 2, 4, 5, 6, 7.
    for (const auto& row : model_rows) {
        // On a duplicate identifier emplace keeps the first row's name and channel count.
        m_models[row.series].emplace(row.id, row.name);
        m_channels.emplace(row.id, row.channels);
    }
    for (int s = 1; s < series_count; ++s) {
        for (const auto& [id, name] : m_models[s]) {
            // Starts at 1, skipping m_models[0]; a name in two series keeps the first series
            // found.
            m_series_of_name.emplace(name, static_cast<plib_kvr_series_t>(s));
        }
    }
}

plib_kvr_series_t plib_product_catalogue_t::series_of(plib_kvr_model_t id) const
{
    const std::uint32_t v = id;
    if (v >= 1 && v <= 2) {
        return PLIB_KVR_SERIES_COMMON;
    }
    if (v >= 1000 && v <= 1003) {
        return PLIB_KVR_SERIES_H000X;
    }
    // Identifiers 2000..2999 have no rows, so name_of() returns empty for them.
    if (v >= 2000 && v <= 2999) {
        return PLIB_KVR_SERIES_RESERVED;
    }
    // 3001 and 3002 fall here as J000X although no row has them; name_of() then gives empty and
    // channels_of() 0.
    if (v >= 3000 && v <= 3005) {
        return PLIB_KVR_SERIES_J000X;
    }
    if (v >= 4000 && v <= 4002) {
        return PLIB_KVR_SERIES_M000X;
    }
    if (v >= 5000 && v <= 5015) {
        return PLIB_KVR_SERIES_N000X;
    }
    if (v >= 6000 && v <= 6002) {
        return PLIB_KVR_SERIES_R000X;
    }
    return PLIB_KVR_SERIES_NONE;
}

std::string plib_product_catalogue_t::name_of(plib_kvr_model_t id) const
{
    const plib_kvr_series_t s = series_of(id);
    if (s == PLIB_KVR_SERIES_NONE) {
        return {};
    }
    // series_of(id) returns only 1..7 here, so the index is in range.
    auto it = m_models[s].find(id);
    return it == m_models[s].end() ? std::string() : it->second;
}

plib_kvr_series_t plib_product_catalogue_t::series_of(const std::string& name) const
{
    auto it = m_series_of_name.find(name);
    return it == m_series_of_name.end() ? PLIB_KVR_SERIES_NONE : it->second;
}

plib_kvr_model_t plib_product_catalogue_t::id_of(const std::string& name) const
{
    const plib_kvr_series_t s = series_of(name);
    // Keeps the index within m_models.
    if (s <= PLIB_KVR_SERIES_NONE || s >= series_count) {
        return PLIB_KVR_MODEL_NONE;
    }
    // The maps are keyed by identifier, so the name is found by a linear scan of its series.
    for (const auto& [id, n] : m_models[s]) {
        if (n == name) {
            return id;
        }
    }
    return PLIB_KVR_MODEL_NONE;
}

bool plib_product_catalogue_t::contains(const std::string& name) const
{
    return m_series_of_name.count(name) != 0;
}

void plib_product_catalogue_t::models_of(plib_kvr_series_t series,
                                         std::map<plib_kvr_model_t, std::string>& out) const
{
    const int s = series;
    // Series 0 starts at H000X, leaving out the common pseudo-models; out is not cleared, and
    // insert keeps any entry already there for an identifier.
    if (s == PLIB_KVR_SERIES_NONE) {
        for (int i = PLIB_KVR_SERIES_H000X; i < series_count; ++i) {
            out.insert(m_models[i].begin(), m_models[i].end());
        }
    } else if (s > 0 && s < series_count) {
        out.insert(m_models[s].begin(), m_models[s].end());
    }
}

unsigned plib_product_catalogue_t::channels_of(plib_kvr_model_t id) const
{
    auto it = m_channels.find(id);
    // The pseudo-models have 0 in the table too, so they and unknown identifiers alike give 0.
    return it == m_channels.end() ? 0 : it->second;
}

std::string plib_product_catalogue_t::series_name(plib_kvr_series_t series)
{
    switch (series) {
    case PLIB_KVR_SERIES_COMMON:
        return "Common";
    case PLIB_KVR_SERIES_H000X:
        return "H000X";
    case PLIB_KVR_SERIES_J000X:
        return "J000X";
    case PLIB_KVR_SERIES_M000X:
        return "M000X";
    case PLIB_KVR_SERIES_N000X:
        return "N000X";
    case PLIB_KVR_SERIES_R000X:
        return "R000X";
    // NONE, RESERVED and any other value have no shown name.
    default:
        return {};
    }
}
