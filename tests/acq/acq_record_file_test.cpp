// The record file: header and data lines as written, and the import's
// acceptance rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "acq/acq_record_file.h"
#include "support/test_files.h"

namespace {

// This is an eleven-line header with two channels, ending in the column titles. The loader tests
// append data lines to it.
const char* const two_channel_head =
    "Product type : N604X\nProduct SRLN : SN1\nProduct Software Version : 1.2\nNumber of channels : 2\n"
    "Software Version : V1.0.2\nFile type: CSV\nFile version: 1.0\nInterval : 0.5S\n"
    "Date : 2024-03-05 14:07:09\n\nTime,CH1 VOLT,CH1 CURR,CH2 VOLT,CH2 CURR\n";

// This sets TZ to UTC for its lifetime and calls tzset so the C time functions use it. On
// destruction it puts back the earlier value, or unsets TZ if there was none.
class utc_t {
public:
    utc_t()
    {
        const char* tz = std::getenv("TZ");
        // m_had separates an unset TZ from one set to an empty value, so the destructor can
        // restore exactly what was there.
        m_had = tz != nullptr;
        if (m_had) {
            m_old = tz;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~utc_t()
    {
        if (m_had) {
            ::setenv("TZ", m_old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(acq_record_header, lines_as_written)
{
    // The header date is formatted in local time, so UTC is needed for the fixed string below.
    utc_t utc;
    acq_record_header_t h;
    h.product_info = {"KVR", "N605X", "SN0042", "FW 1.1"};
    h.software_version = "V1.0.2";
    h.interval_s = 0.5;
    h.channels = {PLIB_CH_1, PLIB_CH_2};
    h.when = 1709647629;  // 2024-03-05 14:07:09 UTC
    EXPECT_EQ(acq_record_header_text(h),
              "Product type : N605X\nProduct SRLN : SN0042\nProduct Software Version : FW 1.1\n"
              "Number of channels : 2\nSoftware Version : V1.0.2\nFile type: CSV\nFile version: 1.0\n"
              "Interval : 0.5S\nDate : 2024-03-05 14:07:09\n\nTime,CH1 VOLT,CH1 CURR,CH2 VOLT,CH2 CURR\n");
}

// An interval of 100 is written with one decimal. An unset serial gives an empty field. A CR LF in
// the model becomes two spaces, keeping the text on one header line. A single channel gives only
// the CH1 titles.
TEST(acq_record_header, interval_unset_texts_and_line_ends_in_identity)
{
    acq_record_header_t h;
    h.interval_s = 100;
    h.product_info[PLIB_PRODUCT_INFO_MODEL] = "M410X\r\nInjected : 9";
    h.channels = {PLIB_CH_1};
    const std::string text = acq_record_header_text(h);
    EXPECT_NE(text.find("\nInterval : 100.0S\n"), std::string::npos);
    EXPECT_NE(text.find("Product SRLN : \n"), std::string::npos);
    EXPECT_NE(text.find("Product type : M410X  Injected : 9\n"), std::string::npos);
    EXPECT_NE(text.find("\nTime,CH1 VOLT,CH1 CURR\n"), std::string::npos);
}

TEST(acq_record_line, fixed_three_decimals_comma_separated)
{
    const double pairs[] = {12.0031, 0.1014, 5.0, -0.0021};
    // Values are rounded to three decimals, so -0.0021 shows as -0.002. With no pairs, only the
    // time is written.
    EXPECT_EQ(acq_record_line(0.5, pairs, 2), "0.500,12.003,0.101,5.000,-0.002\n");
    EXPECT_EQ(acq_record_line(3.25, nullptr, 0), "3.250\n");
}

class acq_loader_test : public ::testing::Test {
protected:
    // The helper writes the text to a scratch file and opens it. It returns the loader's
    // identifier, which is 0 when the file cannot be opened.
    std::uint32_t load(const std::string& name, const std::string& text)
    {
        const std::string p = m_dir.path(name);
        test_write_all(p, text);
        return m_loader.open_load_file(p);
    }
    test_tmp_dir_t m_dir{"acq_test"};
    acq_record_loader_t m_loader;
};

TEST_F(acq_loader_test, reads_a_two_channel_file)
{
    // A CR LF ending is accepted just like a plain LF.
    const std::uint32_t id = load("a.csv", std::string(two_channel_head) +
                                               "0.000,12.003,0.101,5.000,0.000\r\n"
                                               "0.500,12.004,0.102,5.001,0.001\n");
    // The first file loaded gets identifier 1.
    ASSERT_EQ(id, 1u);
    const acq_loaded_file_t* f = m_loader.file(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->time, (std::vector<double>{0.0, 0.5}));
    // The index is zero-based, so volt[1] holds the second channel's voltages.
    EXPECT_EQ(f->volt[1], (std::vector<double>{5.0, 5.001}));
    EXPECT_EQ(f->curr[0], (std::vector<double>{0.101, 0.102}));
    EXPECT_EQ(f->volt_color[3], 0xFF00FFFFu);
    EXPECT_EQ(f->curr_color[1], 0xFFC84100u);
}

// Each file has one good row, then a bad line, then another good row. Reading stops at the bad
// line, so the row after it is never read and only one row counts.
TEST_F(acq_loader_test, data_end_at_the_first_line_that_is_not_2n_plus_1_numbers)
{
    struct row_t {
        const char* name;
        const char* bad_line;
    };
    const row_t rows[] = {
        {"trailing comma", "1.000,1,2,3,4,"},
        {"fewer columns", "1.000,1,2,3"},
        {"more columns", "1.000,1,2,3,4,5"},
        {"text in a column", "1.000,1,x,3,4"},
        {"blank before comma", "1.000 ,1,2,3,4"},
        {"empty line", ""},
        {"out of range", "1e999,1,2,3,4"},
    };
    int n = 0;
    for (const row_t& r : rows) {
        const std::uint32_t id = load("f" + std::to_string(n++) + ".csv",
                                      std::string(two_channel_head) + "0.000,1,2,3,4\n" + r.bad_line +
                                          "\n2.000,1,2,3,4\n");
        ASSERT_NE(id, 0u) << r.name;
        EXPECT_EQ(m_loader.file(id)->rows(), 1u) << r.name;
    }
}

// For each header, the test checks the parsed channel count, the number of rows read, and that no
// more than four voltage series are ever allocated.
TEST_F(acq_loader_test, header_rules)
{
    struct row_t {
        const char* name;
        std::string text;
        int channels;
        std::size_t rows;
    };
    const row_t rows[] = {
        {"no channel line reads one-number lines only", "Time,CH1 VOLT\n0.5\n1.0\n0.5,1,2\n", 0, 0},
        {"no title line has no data", "Number of channels : 1\n0.5,1,2\n", 1, 0},
        {"five channels cannot be read back", "Number of channels : 5\nTime,\n0,1,2,3,4,5,6,7,8,9,10\n", 5, 0},
        {"absurd channel count allocates nothing", "Number of channels : 2147483647\nTime,\n0,1,2\n", 2147483647, 0},
        {"negative channel count", "Number of channels : -3\nTime,\n0\n", -3, 0},
        {"last channel line wins", "Number of channels : 4\nNumber of channels : 1\nTime,\n0,1,2\n", 1, 1},
        {"titles found anywhere in the line", "Number of channels : 1\nxxTime,yy\n0,1,2\n", 1, 1},
    };
    int n = 0;
    for (const row_t& r : rows) {
        const std::uint32_t id = load("h" + std::to_string(n++) + ".csv", r.text);
        ASSERT_NE(id, 0u) << r.name;
        const acq_loaded_file_t* f = m_loader.file(id);
        EXPECT_EQ(f->channels, r.channels) << r.name;
        EXPECT_EQ(f->rows(), r.rows) << r.name;
        EXPECT_LE(f->volt.size(), 4u) << r.name;
    }
}

TEST_F(acq_loader_test, identifiers_and_the_same_path_twice)
{
    const std::string p = m_dir.path("same.csv");
    test_write_all(p, std::string(two_channel_head) + "0,1,2,3,4\n");
    EXPECT_EQ(m_loader.open_load_file(m_dir.path("missing.csv")), 0u);
    // An empty name gives the scratch folder itself, and loading it fails.
    EXPECT_EQ(m_loader.open_load_file(m_dir.path("")), 0u);  // a directory is not a record file
    EXPECT_EQ(m_loader.open_load_file(p), 1u);
    const acq_loaded_file_t* first = m_loader.file(1);
    EXPECT_EQ(m_loader.open_load_file(p), 1u);
    // Loading the same unchanged path again returns the same identifier and the same loaded
    // object.
    EXPECT_EQ(m_loader.file(1), first);  // unchanged: not read again
    EXPECT_EQ(first->rows(), 1u);
    // Changed on disk: read again, under the same identifier.
    test_write_all(p, std::string(two_channel_head) + "0,1,2,3,4\n1,1,2,3,4\n");
    EXPECT_EQ(m_loader.open_load_file(p), 1u);
    EXPECT_EQ(m_loader.file(1)->rows(), 2u);
    EXPECT_EQ(load("other.csv", "garbage\n"), 2u);
    // Only identifiers 1 and 2 exist at this point.
    EXPECT_EQ(m_loader.file(3), nullptr);
    // Gone from disk: cannot be opened, the identifier is not reused.
    std::remove(p.c_str());
    // After the file is removed, loading fails. The next new file still gets 3, so identifier 1 is
    // not handed out again.
    EXPECT_EQ(m_loader.open_load_file(p), 0u);
    EXPECT_EQ(load("third.csv", "garbage\n"), 3u);
}

TEST_F(acq_loader_test, binary_and_huge_lines_read_safely)
{
    // The 200000 bytes, NULs included, are only required to load without failing.
    std::string bin(200000, '\0');
    for (std::size_t i = 0; i < bin.size(); ++i) {
        bin[i] = static_cast<char>((i * 131) & 0xFF);
    }
    EXPECT_NE(load("bin.csv", bin), 0u);
    const std::uint32_t id =
        load("long.csv", std::string(two_channel_head) + "0,1,2,3,4\n" + std::string(500000, '1') + "\n1,1,2,3,4\n");
    EXPECT_EQ(m_loader.file(id)->rows(), 1u);
}

TEST_F(acq_loader_test, slice_of_a_loaded_file_in_seconds)
{
    std::string text = std::string(two_channel_head);
    // Ten rows at times 10 to 19 s. The first channel's voltage equals the row index, and the
    // second channel draws 0.25 A.
    for (int i = 0; i < 10; ++i) {
        text += std::to_string(10 + i) + ".000," + std::to_string(i) + ",0.5,7,0.25\n";
    }
    const std::uint32_t id = load("s.csv", text);
    plib_sample_vector_t v1, i2, other{{9, 9}};
    plib_latest_vector_msg_t req;
    req.vector_map = {{PLIB_CH_1, &v1}, {PLIB_CH_3, &other}};
    req.type = PLIB_SERIES_VOLTAGE;
    req.start_time = 2;
    req.end_time = 5;
    req.total_time = -1;
    ASSERT_TRUE(m_loader.slice(id, req));
    EXPECT_EQ(v1, (plib_sample_vector_t{{2, 2}, {3, 3}}));
    // The file has only two channels, so the third channel's vector keeps its one pair.
    EXPECT_EQ(other.size(), 1u);    // no such channel in the file
    EXPECT_EQ(req.total_time, -1);  // not written for loaded files
    req.vector_map = {{PLIB_CH_2, &i2}};
    req.type = PLIB_SERIES_CURRENT;
    ASSERT_TRUE(m_loader.slice(id, req));
    EXPECT_EQ(i2, (plib_sample_vector_t{{0.25, 2}, {0.25, 3}}));
    req.type = PLIB_SERIES_POWER;
    // A power series cannot be sliced from a loaded file, and neither can an unknown identifier
    // such as 99.
    EXPECT_FALSE(m_loader.slice(id, req));
    EXPECT_FALSE(m_loader.slice(99, req));
}
