/*
 * Checks the plib text conversions and the product catalogue. Each enum converts to text and back,
 * and the tests pin the edge cases: out-of-range enum values give empty text or INDEPENDENT,
 * unrecognised texts fall back to a fixed value, and bad channel texts throw. The catalogue
 * singleton answers lookups by identifier or by name. A model's series comes from identifier
 * ranges, but its name comes only from a catalogue row. models_of adds the rows of one series to a
 * caller's map keyed by identifier.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "plib/plib.h"

TEST(plib_text, channel_round_trip)
{
    EXPECT_EQ(plib_ch_to_text(PLIB_CH_1), "CH1");
    EXPECT_EQ(plib_ch_to_text(PLIB_CH_4), "CH4");
    EXPECT_EQ(plib_text_to_ch("CH4"), PLIB_CH_4);
    EXPECT_EQ(plib_text_to_ch("CH1"), PLIB_CH_1);
    // The parser does not check the range, skips leading blanks and stops
    // at the first non-digit.
    EXPECT_EQ(static_cast<int>(plib_text_to_ch("CH10")), 9);
    EXPECT_EQ(plib_text_to_ch("CH 2"), PLIB_CH_2);
    EXPECT_EQ(plib_text_to_ch("CH3,ON"), PLIB_CH_3);
}

TEST(plib_text, channel_from_bad_text_throws)
{
    // Texts too short to hold the two-letter prefix throw std::out_of_range, while a prefix with
    // no digit after it throws std::invalid_argument, the types std::string::substr past the end
    // and std::stoi without digits throw.
    EXPECT_THROW(plib_text_to_ch("C"), std::out_of_range);
    EXPECT_THROW(plib_text_to_ch(""), std::out_of_range);
    EXPECT_THROW(plib_text_to_ch("CH"), std::invalid_argument);
    EXPECT_THROW(plib_text_to_ch("CHX"), std::invalid_argument);
}

TEST(plib_text, two_valued_conversions)
{
    // Expected result of each of the four parsers for one input text: switch, sense, priority and
    // response mode.
    struct row_t {
        std::string text;
        int sw, sense, priority, response;
    };
    // Only the exact upper-case texts are recognised; everything else
    // falls back (priority falls back to CV).
    const row_t rows[] = {
        {"ON", 1, 0, 1, 0},   {"on", 0, 0, 1, 0},    {"", 0, 0, 1, 0},    {"OFF", 0, 0, 1, 0},
        {"4W", 0, 1, 1, 0},   {"4w", 0, 0, 1, 0},    {"CC", 0, 0, 0, 0},  {"cc", 0, 0, 1, 0},
        {"XX", 0, 0, 1, 0},   {"SLOPE", 0, 0, 1, 1}, {"slope", 0, 0, 1, 0},
    };
    // Each text moves only the parser that owns it: "ON" gives switch 1, "4W" sense 1, "CC"
    // priority 0 and "SLOPE" response 1. Every other text, lower case included, gives 0, except
    // for priority, which gives 1.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(plib_text_to_switch(r.text), r.sw);
        EXPECT_EQ(plib_text_to_sense(r.text), r.sense);
        EXPECT_EQ(plib_text_to_priority(r.text), r.priority);
        EXPECT_EQ(plib_text_to_response_mode(r.text), r.response);
    }
    EXPECT_EQ(plib_switch_to_text(PLIB_SWITCH_OFF), "OFF");
    EXPECT_EQ(plib_switch_to_text(PLIB_SWITCH_ON), "ON");
    // Enum values outside the two defined ones convert to empty text rather than throwing.
    EXPECT_EQ(plib_switch_to_text(static_cast<plib_switch_t>(2)), "");
    EXPECT_EQ(plib_sense_to_text(PLIB_SENSE_2W), "2W");
    EXPECT_EQ(plib_sense_to_text(PLIB_SENSE_4W), "4W");
    EXPECT_EQ(plib_sense_to_text(static_cast<plib_sense_t>(-1)), "");
    EXPECT_EQ(plib_priority_to_text(PLIB_PRIORITY_CC), "CC");
    EXPECT_EQ(plib_priority_to_text(PLIB_PRIORITY_CV), "CV");
    EXPECT_EQ(plib_priority_to_text(static_cast<plib_priority_t>(7)), "");
    EXPECT_EQ(plib_response_mode_to_text(PLIB_RESPONSE_MODE_FAST), "FAST");
    EXPECT_EQ(plib_response_mode_to_text(PLIB_RESPONSE_MODE_SLOPE), "SLOPE");
    EXPECT_EQ(plib_response_mode_to_text(static_cast<plib_response_mode_t>(2)), "");
}

TEST(plib_text, work_modes)
{
    // Work mode values come in three groups, 0 to 5, 16 to 17 and 32 to 34, and every listed pair
    // must convert both ways.
    const std::map<int, std::string> table = {
        {0, "INDEPENDENT"}, {1, "SERIES"},    {2, "PARALLEL"}, {3, "M_INDEPEN"},
        {4, "SLAVE"},       {5, "MASTER"},    {16, "S_SERIES"}, {17, "S_PAREL"},
        {32, "M_SERIES"},   {33, "M_PAREL_1"}, {34, "M_PAREL_2"},
    };
    for (const auto& [value, text] : table) {
        EXPECT_EQ(plib_out_mode_to_text(static_cast<plib_out_mode_t>(value)), text);
        EXPECT_EQ(plib_text_to_out_mode(text), value);
    }
    // Values in the gaps between the groups, and negative values, fall back to "INDEPENDENT"
    // instead of the empty text the two-valued conversions give.
    for (int gap : {6, 15, 18, 31, 35, -1}) {
        EXPECT_EQ(plib_out_mode_to_text(static_cast<plib_out_mode_t>(gap)), "INDEPENDENT") << gap;
    }
    // Text matching is exact, so a different case, a prefix of a name or a trailing blank all give
    // PLIB_OUT_MODE_INDEPENDENT.
    for (const char* unknown : {"", "master", "M_PAREL", "MASTER "}) {
        EXPECT_EQ(plib_text_to_out_mode(unknown), PLIB_OUT_MODE_INDEPENDENT) << unknown;
    }
}

TEST(plib_catalogue, series_by_identifier_range)
{
    const auto& cat = plib_product_catalogue_t::instance();
    // Identifier and expected series: 1 to 2 give 1, 1000 to 1003 give 2, 2000 to 2999 give 3,
    // 3000 to 3005 give 4, and 4002 gives 5 but 4003 does not. 5000 to 5015 give 6 and 6000 to
    // 6002 give 7, while 0, the gaps and the largest 32-bit value give 0.
    const std::pair<std::uint32_t, int> cases[] = {
        {0, 0},    {1, 1},    {2, 1},    {3, 0},    {999, 0},  {1000, 2}, {1003, 2}, {1004, 0},
        {2000, 3}, {2500, 3}, {2999, 3}, {3000, 4}, {3001, 4}, {3005, 4}, {3006, 0}, {4002, 5},
        {4003, 0}, {5000, 6}, {5015, 6}, {5016, 0}, {6000, 7}, {6002, 7}, {6003, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [id, series] : cases) {
        EXPECT_EQ(cat.series_of(static_cast<plib_kvr_model_t>(id)), series) << id;
    }
}

TEST(plib_catalogue, names_and_identifiers)
{
    const auto& cat = plib_product_catalogue_t::instance();
    EXPECT_EQ(&cat, &plib_product_catalogue_t::instance());
    // 3001 and 2500 lie inside series ranges yet have no name, so the series comes from the range
    // while the name needs a catalogue row.
    EXPECT_EQ(cat.name_of(static_cast<plib_kvr_model_t>(3001)), "");
    EXPECT_EQ(cat.name_of(static_cast<plib_kvr_model_t>(2500)), "");
    EXPECT_EQ(cat.name_of(PLIB_KVR_MODEL_R720X), "R720X");
    EXPECT_EQ(cat.name_of(PLIB_KVR_MODEL_R710X), "R710X");
    EXPECT_EQ(cat.name_of(PLIB_KVR_MODEL_J310X_E), "J310X-E");
    EXPECT_EQ(cat.id_of("commander"), PLIB_KVR_MODEL_COMMANDER);
    EXPECT_EQ(cat.id_of("bootloader"), PLIB_KVR_MODEL_BOOTLOADER);
    // id_of returns 0 for a name it does not hold and compares case-sensitively, so "n605x" is
    // unknown.
    EXPECT_EQ(cat.id_of("R720X"), 6000u);
    EXPECT_EQ(cat.id_of("H220X-C"), 1003u);
    EXPECT_EQ(cat.id_of("N700X"), 0u);
    EXPECT_EQ(cat.id_of("n605x"), 0u);
    EXPECT_EQ(cat.series_of(std::string("bootloader")), PLIB_KVR_SERIES_COMMON);
    EXPECT_EQ(cat.series_of(std::string("M430X")), PLIB_KVR_SERIES_M000X);
    EXPECT_EQ(cat.series_of(std::string("")), PLIB_KVR_SERIES_NONE);
    EXPECT_TRUE(cat.contains("commander"));
    EXPECT_TRUE(cat.contains("N635X"));
    // contains needs the whole name; a prefix is not enough.
    EXPECT_FALSE(cat.contains("N635"));
    EXPECT_EQ(cat.channels_of(PLIB_KVR_MODEL_N605X), 3u);
    EXPECT_EQ(cat.channels_of(PLIB_KVR_MODEL_M410X), 4u);
    EXPECT_EQ(cat.channels_of(PLIB_KVR_MODEL_COMMANDER), 0u);
}

TEST(plib_catalogue, every_row_round_trips)
{
    const auto& cat = plib_product_catalogue_t::instance();
    std::map<plib_kvr_model_t, std::string> all;
    // PLIB_KVR_SERIES_NONE yields the 30 product rows, and PLIB_KVR_SERIES_COMMON adds commander
    // and bootloader, making 32.
    cat.models_of(PLIB_KVR_SERIES_NONE, all);
    cat.models_of(PLIB_KVR_SERIES_COMMON, all);
    EXPECT_EQ(all.size(), 32u);
    for (const auto& [id, name] : all) {
        // Every row must round trip from name to identifier and back to name, and the two
        // series_of overloads must agree on it.
        EXPECT_EQ(cat.id_of(name), id) << name;
        EXPECT_EQ(cat.name_of(id), name);
        EXPECT_EQ(cat.series_of(name), cat.series_of(id)) << name;
    }
}

TEST(plib_catalogue, models_of_series)
{
    const auto& cat = plib_product_catalogue_t::instance();
    std::map<plib_kvr_model_t, std::string> m;
    cat.models_of(PLIB_KVR_SERIES_NONE, m);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.begin()->first, PLIB_KVR_MODEL_H210X);
    EXPECT_EQ(m.begin()->second, "H210X");
    EXPECT_EQ(m.rbegin()->first, PLIB_KVR_MODEL_R730X);
    EXPECT_EQ(m.rbegin()->second, "R730X");
    EXPECT_EQ(m.count(PLIB_KVR_MODEL_COMMANDER), 0u);
    EXPECT_EQ(m.count(PLIB_KVR_MODEL_BOOTLOADER), 0u);
    EXPECT_EQ(m.size(), 30u);

    std::map<plib_kvr_model_t, std::string> r;
    cat.models_of(PLIB_KVR_SERIES_R000X, r);
    ASSERT_EQ(r.size(), 3u);
    // R720X is identifier 6000, the lowest of 6000 to 6002, so it comes first even though R710X
    // sorts first by name.
    EXPECT_EQ(r.begin()->second, "R720X");  // identifier order, not name order

    std::map<plib_kvr_model_t, std::string> j;
    cat.models_of(PLIB_KVR_SERIES_J000X, j);
    EXPECT_EQ(j.size(), 4u);

    std::map<plib_kvr_model_t, std::string> none;
    cat.models_of(PLIB_KVR_SERIES_RESERVED, none);
    cat.models_of(static_cast<plib_kvr_series_t>(8), none);
    cat.models_of(static_cast<plib_kvr_series_t>(-1), none);
    EXPECT_TRUE(none.empty());

    // Inserting keeps what the map held before.
    std::map<plib_kvr_model_t, std::string> pre = {{static_cast<plib_kvr_model_t>(42), "x"}};
    // The entry with identifier 42 stays and the four H000X rows join it, giving 5.
    cat.models_of(PLIB_KVR_SERIES_H000X, pre);
    EXPECT_EQ(pre.size(), 5u);
}
