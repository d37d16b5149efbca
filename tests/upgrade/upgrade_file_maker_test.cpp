// The file maker tool as a user runs it.
#include "upgrade/upgrade_format.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the maker tool through the shell inside a temporary directory and discards its error
// output.
class maker_fixture_t : public ::testing::Test {
protected:
    int run(const std::string& args) const
    {
        const std::string cmd = std::string(UPGRADE_FILE_MAKER) + " " + args + " 2>/dev/null";
        const int st = std::system(cmd.c_str());
        // Exit code of the tool, or -1 if it did not exit normally.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string path(const std::string& name) const { return m_dir.path(name); }
    static std::vector<std::uint8_t> read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file as bytes; a missing file gives an empty vector.
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    test_tmp_dir_t m_dir{"upgrade_maker"};
};

}  // namespace

TEST_F(maker_fixture_t, make_and_decode_round_trip)
{
    ASSERT_EQ(run("make --product 64 --size 200000 --seed 3 " + path("a.ads")), 0);
    const auto file = read(path("a.ads"));
    // The made file is 164 bytes longer than its 200000-byte image.
    ASSERT_EQ(file.size(), 200164u);
    ASSERT_EQ(run("decode --product 64 " + path("a.ads") + " " + path("a.img")), 0);
    const auto image = read(path("a.img"));
    EXPECT_EQ(image.size(), 200000u);
    // Making again from the decoded image gives the same file.
    ASSERT_EQ(run("make --product 64 --image " + path("a.img") + " " + path("b.ads")), 0);
    // Making is deterministic: the same image and product give the same bytes.
    EXPECT_EQ(read(path("b.ads")), file);
    // A file decoded by the engine's own decoder.
    std::vector<std::uint8_t> work;
    std::size_t len = 0;
    // The tool's output is accepted by the library's own decoder with the default key.
    EXPECT_EQ(upgrade_decode_file(file.data(), file.size(), work, 64, upgrade_default_key(), len), UPGRADE_DECODE_OK);
}

TEST_F(maker_fixture_t, broken_wrong_product_and_other_key)
{
    ASSERT_EQ(run("make --product 64 --size 20000 --corrupt 15000 " + path("broken.ads")), 0);
    // A file corrupted at offset 15000 fails to decode, with exit code 1.
    EXPECT_EQ(run("decode --product 64 " + path("broken.ads") + " " + path("x")), 1);
    ASSERT_EQ(run("make --product 65 --size 20000 " + path("other.ads")), 0);
    EXPECT_EQ(run("decode --product 64 " + path("other.ads") + " " + path("x")), 1);
    // Product -1 accepts a file of any product.
    EXPECT_EQ(run("decode --product -1 " + path("other.ads") + " " + path("x")), 0);
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    ASSERT_EQ(run("make --product 64 --size 20000 --key " + key + " " + path("k.ads")), 0);
    // A file made with another key fails to decode with the default key, but decodes with its own
    // key.
    EXPECT_EQ(run("decode --product 64 " + path("k.ads") + " " + path("x")), 1);
    EXPECT_EQ(run("decode --product 64 --key " + key + " " + path("k.ads") + " " + path("x")), 0);
    // A failed decode leaves no partial output file behind.
    EXPECT_EQ(access(path("x.part").c_str(), F_OK), -1);
}

TEST_F(maker_fixture_t, j310c_file_and_bad_arguments)
{
    ASSERT_EQ(run("j310c --size 5000 --header 'KVRJ310C 1.2' " + path("j.ads")), 0);
    const auto j = read(path("j.ads"));
    // 7048 is the 5000-byte image plus a 2048-byte header.
    ASSERT_EQ(j.size(), 7048u);
    EXPECT_TRUE(upgrade_j310c_header_ok(j.data(), j.size()));
    // Usage errors exit with 2, while a failed decode or missing input exits with 1.
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("make --size 10 " + path("n.ads")), 2);             // no product
    EXPECT_EQ(run("make --product x --size 10 " + path("n.ads")), 2);  // not a number
    EXPECT_EQ(run("make --product 1 --size 10 --key 12 " + path("n.ads")), 2);
    // Corruption offset 999 lies outside the 174-byte file that a 10-byte image makes.
    EXPECT_EQ(run("make --product 1 --size 10 --corrupt 999 " + path("n.ads")), 2);
    EXPECT_EQ(run("decode --product 1 /nonexistent " + path("n.img")), 1);
    // None of the argument errors creates the output file.
    EXPECT_EQ(access(path("n.ads").c_str(), F_OK), -1);
}
