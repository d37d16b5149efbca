// The list CSV file: exact text, round trips without loss, and the import
// rules for foreign, old and damaged files.

#include <gtest/gtest.h>

#include <string>

#include "acq/acq_text.h"
#include "cfg/cfg_list_csv.h"
#include "support/test_files.h"
#include "support/test_list_step.h"

namespace {

// Compares the eight step fields with exact ==, including the doubles, so a round trip passes only
// if each value comes back bit for bit and not just close.
bool same(const cfg_list_step_t& a, const cfg_list_step_t& b)
{
    return a.step == b.step && a.voltage == b.voltage && a.current == b.current && a.time == b.time &&
           a.delay == b.delay && a.mode == b.mode && a.rise_slope == b.rise_slope && a.fall_slope == b.fall_slope;
}

// Wraps the text in an acq_line_reader_t (with 4096 passed as its third argument) and runs the CSV
// parser on it, so the import tests need no file on disk.
bool parse(const std::string& text, cfg_list_step_map_t& map, bool extended)
{
    acq_line_reader_t r(text.data(), text.size(), 4096);
    return cfg_list_csv_parse(r, map, extended);
}

const std::string basic_header = "Step,Voltage(V),Current(A),Time(s)";
const std::string ext_header = "Step,Voltage(V),Current(A),Time(s),Delay(s),Mode,Rslope(V/A),Fslope(V/A)";

}  // namespace

TEST(cfg_list_csv, text_of_two_channels)
{
    // Each channel becomes its own block: header, one row per step, then an empty line. Numbers
    // are written in their shortest exact form, as 12.5, 1e-05 and 3600.001 show.
    const cfg_list_step_map_t map = {{0, {test_list_step(1, 12.5, 1, 0.5), test_list_step(2, 0, 0.25, 3600.001)}},
                                     {1, {test_list_step(1, 1e-05, 30, 360000)}}};
    EXPECT_EQ(cfg_list_csv_text(map, false), basic_header + "\n1,12.5,1,0.5\n2,0,0.25,3600.001\n\n" + basic_header +
                                                 "\n1,1e-05,30,360000\n\n");
    const cfg_list_step_map_t ext = {{0, {test_list_step(1, 5, 2, 1, 0.1, 1, 80, 0.01)}}};
    // Extended rows carry eight fields and end with a trailing comma.
    EXPECT_EQ(cfg_list_csv_text(ext, true), ext_header + "\n1,5,2,1,0.1,1,80,0.01,\n\n");
}

TEST(cfg_list_csv, round_trips_every_number_exactly)
{
    test_tmp_dir_t dir("cfg_list_csv");
    // Channel 1 has no steps, so an empty block must still read back as an empty channel. 1.0/3.0
    // needs 17 significant digits and 5e-324 is the smallest subnormal double, so both test that
    // no digits are lost.
    const cfg_list_step_map_t map = {
        {0, {test_list_step(1, 12.345678901, 0.1, 3600.001, 999.9999, 1, 79.99999, 0.012345678), test_list_step(2, 40, 60, 359999.999)}},
        {1, {}},
        {2, {test_list_step(1, 1.0 / 3.0, 2.0 / 3.0, 1e-4, 1e-7, 0, 1e10, 5e-324)}},
    };
    for (bool extended : {false, true}) {
        const std::string p = dir.path(extended ? "ext.csv" : "basic.csv");
        ASSERT_TRUE(cfg_list_csv_write(p, map, extended));
        cfg_list_step_map_t back;
        ASSERT_TRUE(cfg_list_csv_read(p, back, extended));
        ASSERT_EQ(back.size(), map.size());
        for (const auto& [ch, steps] : map) {
            ASSERT_EQ(back[ch].size(), steps.size());
            for (std::size_t i = 0; i < steps.size(); ++i) {
                cfg_list_step_t want = steps[i];
                // The basic format stores only step, voltage, current and time, so the expected
                // step has delay, mode and both slopes set to zero.
                if (!extended) {
                    want.delay = want.rise_slope = want.fall_slope = 0;
                    want.mode = 0;
                }
                EXPECT_TRUE(same(back[ch][i], want)) << ch << "/" << i;
            }
        }
    }
}

TEST(cfg_list_csv, old_six_digit_files_still_read)
{
    cfg_list_step_map_t map;
    // Values rounded to six significant digits, with CRLF line ends, must still parse, and each
    // must equal exactly the value written in the text.
    ASSERT_TRUE(parse(ext_header + "\r\n1,12.3457,1.5,3600,0,0,1e-05,1.23457e+06,\r\n\r\n", map, true));
    ASSERT_EQ(map[0].size(), 1u);
    EXPECT_EQ(map[0][0].voltage, 12.3457);
    EXPECT_EQ(map[0][0].rise_slope, 1e-05);
    EXPECT_EQ(map[0][0].fall_slope, 1.23457e+06);
}

TEST(cfg_list_csv, import_rules)
{
    struct row_t {
        const char* name;
        std::string text;
        bool extended;
        bool result;
        std::map<int, std::size_t> steps;  // channel -> number of steps read
    };
    const std::string b = basic_header + "\n";
    // Blocks fill channels 0, 1, 2 in file order, and a header with no rows still creates a
    // channel with zero steps. A bad value, a missing field or a stray blank ends the block but
    // still returns true. A foreign header or an unparsable line returns false, and the blocks
    // read before it are kept.
    const row_t rows[] = {
        {"three blocks in file order", b + "1,1,1,1\n\n" + b + "\n" + b + "1,1,1,1\n2,2,2,2\n", false, true,
         {{0, 1}, {1, 0}, {2, 2}}},
        {"extended file into a basic instrument", ext_header + "\n1,1,1,1,0,0,0,0,\n", false, false, {}},
        {"basic file into an extended instrument", b + "1,1,1,1\n", true, false, {}},
        {"mismatch keeps earlier blocks", b + "1,1,1,1\n\nStep,Voltage\n", false, false, {{0, 1}}},
        {"unparsable line ends the block and is consumed", b + "1,1,1,1\nbad\n2,2,2,2\n", false, false, {{0, 1}}},
        {"text after the fields is ignored", b + "1,1,1,1,junk\n", false, true, {{0, 1}}},
        {"non-finite numbers end the block", b + "1,nan,1,1\n", false, true, {{0, 0}}},
        {"out-of-range step number ends the block", b + "99999999999,1,1,1\n", false, true, {{0, 0}}},
        {"missing field ends the block", b + "1,1,1\n", false, true, {{0, 0}}},
        {"blank before a comma ends the block", b + "1 ,1,1,1\n", false, true, {{0, 0}}},
        {"header with trailing blank is foreign", basic_header + " \n", false, false, {}},
        {"binary", std::string("\x01\x02\x00\xff", 4), false, false, {}},
        {"empty file", "", false, true, {}},
    };
    for (const row_t& r : rows) {
        cfg_list_step_map_t map;
        EXPECT_EQ(parse(r.text, map, r.extended), r.result) << r.name;
        std::map<int, std::size_t> got;
        for (const auto& [ch, steps] : map) {
            got[ch] = steps.size();
        }
        // Only the number of steps per channel is compared, so a channel present with zero steps
        // differs from a channel that is absent.
        EXPECT_EQ(got, r.steps) << r.name;
    }
}

TEST(cfg_list_csv, import_does_not_replace_channels_already_in_the_map)
{
    // Channel 1 already holds step 7. The file's second block would go to channel 1, but it must
    // not replace it, while channel 0 is filled from the first block.
    cfg_list_step_map_t map = {{1, {test_list_step(7, 7, 7, 7)}}};
    ASSERT_TRUE(parse(basic_header + "\n1,1,1,1\n\n" + basic_header + "\n1,2,2,2\n", map, false));
    EXPECT_EQ(map[0][0].voltage, 1);
    EXPECT_EQ(map[1][0].step, 7);
}

TEST(cfg_list_csv, files_beyond_the_limits_are_refused)
{
    std::string many_blocks;
    // The <= loop builds one block more than the limit. Parsing fails, yet exactly the allowed
    // number of blocks is kept in the map.
    for (std::size_t i = 0; i <= cfg_list_csv_max_blocks; ++i) {
        many_blocks += basic_header + "\n\n";
    }
    cfg_list_step_map_t map;
    EXPECT_FALSE(parse(many_blocks, map, false));
    EXPECT_EQ(map.size(), cfg_list_csv_max_blocks);

    std::string many_steps = basic_header + "\n";
    // A single block with one step more than the limit.
    for (std::size_t i = 0; i <= cfg_list_csv_max_steps; ++i) {
        many_steps += "1,1,1,1\n";
    }
    map.clear();
    EXPECT_FALSE(parse(many_steps, map, false));

    // The limit counts the steps of all blocks together.
    std::string spread;
    for (int b = 0; b < 2; ++b) {
        spread += basic_header + "\n";
        // Each block holds half the limit plus one steps, so neither block is over the limit
        // alone, but together they are.
        for (std::size_t i = 0; i < cfg_list_csv_max_steps / 2 + 1; ++i) {
            spread += "1,1,1,1\n";
        }
        spread += "\n";
    }
    map.clear();
    EXPECT_FALSE(parse(spread, map, false));

    map.clear();
    // A header padded with 100000 blanks, far longer than the 4096 given to the line reader, must
    // be refused.
    EXPECT_FALSE(parse(basic_header + std::string(100000, ' ') + "\n", map, false));
}

TEST(cfg_list_csv, file_errors)
{
    test_tmp_dir_t dir("cfg_list_csv");
    cfg_list_step_map_t map = {{0, {test_list_step(1, 1, 1, 1)}}};
    // An empty path, or a path inside a directory that does not exist, must both fail to write.
    EXPECT_FALSE(cfg_list_csv_write("", map, false));
    EXPECT_FALSE(cfg_list_csv_write(dir.path("no/such/dir.csv"), map, false));
    cfg_list_step_map_t back;
    EXPECT_FALSE(cfg_list_csv_read("", back, false));
    EXPECT_FALSE(cfg_list_csv_read(dir.path("missing.csv"), back, false));
    EXPECT_FALSE(cfg_list_csv_read(dir.path(""), back, false));  // a directory

    // A failed write leaves the old file as it was.
    const std::string p = dir.path("keep.csv");
    test_write_all(p, "old");
    // Mode 0500 lets the owner list the directory but not create files in it, so the write cannot
    // finish. The mode is set back to 0700 right after, so the temporary directory can still be
    // removed.
    ASSERT_EQ(::chmod(dir.path("").c_str(), 0500), 0);
    const bool wrote = cfg_list_csv_write(p, map, false);
    ::chmod(dir.path("").c_str(), 0700);
    // A process running as root ignores permission bits, so the failure is only expected for other
    // users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(wrote);
        EXPECT_EQ(test_read_all(p), "old");
    }
}
