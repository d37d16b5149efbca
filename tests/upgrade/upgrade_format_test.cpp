/*
 * Checks the upgrade file format library piece by piece, then as a whole. Small helpers are pinned
 * down by worked values: extension matching, the checksum, little-endian fields, byte reordering
 * and the two-key triple DES cipher. Files made by upgrade_make_file are then compared byte by
 * byte with their plain bodies to locate the enciphered regions. They are also decoded back at
 * sizes around each region edge, and broken one bit at a time. The last tests fix the j310c header
 * search, the model table, packet layouts, status replies and USB serial parsing.
 */
#include "upgrade/upgrade_format.h"
#include "upgrade/upgrade_maker.h"

#include <gtest/gtest.h>
#include <nettle/des.h>

#include <cstring>
#include <random>

namespace {

// The same seed gives the same bytes; each byte is the low eight bits of one generator output.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = std::uint8_t(gen());
    }
    return v;
}

std::vector<std::uint8_t> hex(const char* text)
{
    std::vector<std::uint8_t> out;
    // Reads two digits at a time and stops when fewer than two remain, so an odd trailing digit is
    // dropped.
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) {
        out.push_back(std::uint8_t(std::stoul(std::string(text + i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

TEST(upgrade_format, file_kind_by_exact_extension)
{
    const struct {
        const char* path;
        upgrade_file_kind_t kind;
    } cases[] = {
        {"fw.ads", UPGRADE_FILE_KIND_ADS},       {"/a/b/FW.ADS", UPGRADE_FILE_KIND_ADS},
        {"x.ugf", UPGRADE_FILE_KIND_ADS},        {"c:\\dir\\x.ugf", UPGRADE_FILE_KIND_ADS},
        {"set.cfg", UPGRADE_FILE_KIND_CFG},      {"SET.CFG", UPGRADE_FILE_KIND_CFG},
        {"x.Ads", UPGRADE_FILE_KIND_NONE},       {"x.UGF", UPGRADE_FILE_KIND_NONE},
        {"x.Cfg", UPGRADE_FILE_KIND_NONE},       {"x.bin", UPGRADE_FILE_KIND_NONE},
        {"noext", UPGRADE_FILE_KIND_NONE},       {"/dir.ads/file", UPGRADE_FILE_KIND_NONE},
        {"", UPGRADE_FILE_KIND_NONE},            {"x.ads.bak", UPGRADE_FILE_KIND_NONE},
        {".ads", UPGRADE_FILE_KIND_ADS},
    };
    // Only the final extension counts, and case matters: .ads and .cfg match in all lower or all
    // upper case, .ugf only in lower case. A dotted directory or a later suffix such as .bak does
    // not count, but a bare ".ads" does.
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_file_kind(c.path), c.kind) << c.path;
    }
}

TEST(upgrade_format, checksum_is_twos_complement_of_byte_sum)
{
    EXPECT_EQ(upgrade_checksum(nullptr, 0), 0u);
    const std::uint8_t three[] = {1, 2, 3};
    // 1 + 2 + 3 = 6, and 0 - 6 in 32 bits is 0xFFFFFFFA.
    EXPECT_EQ(upgrade_checksum(three, 3), 0xFFFFFFFAu);
    // Bytes count as unsigned values.
    const std::uint8_t high[] = {0xFF, 0x80};
    // 0xFF + 0x80 = 0x17F, so the bytes are not sign-extended.
    EXPECT_EQ(upgrade_checksum(high, 2), 0u - 0x17Fu);
    // The sum wraps at 32 bits and the checksum cancels it.
    std::vector<std::uint8_t> big(20000000, 0xFF);
    const std::uint32_t c = upgrade_checksum(big.data(), big.size());
    // 20,000,000 bytes of 0xFF sum to 5,100,000,000, which is past 2^32, so only the wrapped sum
    // is cancelled.
    EXPECT_EQ(c + upgrade_byte_sum(big.data(), big.size()), 0u);
}

TEST(upgrade_format, little_endian_fields)
{
    std::uint8_t b[4];
    upgrade_put_u32(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(upgrade_get_u32(b), 0x11223344u);
    upgrade_put_u16(b, 0xA1B2);
    EXPECT_EQ(b[0], 0xB2);
    EXPECT_EQ(upgrade_get_u16(b), 0xA1B2);
}

TEST(upgrade_format, reorder_small_bodies)
{
    const std::uint8_t b0 = 0x10, b1 = 0x21, b2 = 0x32, b3 = 0x43, b4 = 0x54;
    const auto n = [](std::uint8_t v) { return std::uint8_t(~v); };
    const struct {
        std::vector<std::uint8_t> in, out;
    } cases[] = {
        {{}, {}},
        {{b0}, {b0}},
        {{b0, b1}, {b1, b0}},
        {{b0, b1, b2}, {b2, n(b1), n(b0)}},
        // b4 ~b3 b2 b1 ~b0
        {{b0, b1, b2, b3, b4}, {b4, n(b3), b2, b1, n(b0)}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> v = c.in;
        // Empty and one-byte bodies stay as they are. Longer ones come back reversed with some
        // positions inverted, and upgrade_unreorder must restore the input.
        upgrade_reorder(v.data(), v.size());
        EXPECT_EQ(v, c.out) << "size " << c.in.size();
        upgrade_unreorder(v.data(), v.size());
        EXPECT_EQ(v, c.in) << "size " << c.in.size();
    }
}

TEST(upgrade_format, reorder_inverts_triangular_positions)
{
    // Twelve zero bytes: h = r = 6.  After the exchange the second half (all
    // zero) is inverted, then positions 1, 3, 6, 10 are inverted once more.
    std::vector<std::uint8_t> v(12, 0);
    upgrade_reorder(v.data(), v.size());
    // Trace: inverting the second half makes bytes 6 to 11 0xFF. Inverting 1, 3, 6 and 10 then
    // sets 1 and 3 and clears 6 and 10.
    const std::vector<std::uint8_t> want = {0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF};
    EXPECT_EQ(v, want);
}

TEST(upgrade_format, reorder_round_trip)
{
    for (std::size_t n : {6u, 7u, 64u, 65u, 1001u, 190327u}) {
        const auto orig = random_bytes(n, unsigned(n));
        auto v = orig;
        // Unreorder runs first here, the reverse of the small-bodies test, so both orders of the
        // pair are checked. Every size is at least 6, so the body must change.
        upgrade_unreorder(v.data(), v.size());
        EXPECT_NE(v, orig);
        upgrade_reorder(v.data(), v.size());
        EXPECT_EQ(v, orig) << n;
    }
}

TEST(upgrade_format, des_known_answer)
{
    // With K1 = K2 two-key triple DES is single DES: the classic vector.
    upgrade_key_t key;
    const auto k1 = hex("0123456789ABCDEF");
    // The 8-byte key is copied into both halves of the 16-byte key.
    std::memcpy(key.data(), k1.data(), 8);
    std::memcpy(key.data() + 8, k1.data(), 8);
    const upgrade_cipher_t cipher(key);
    auto block = hex("4E6F772069732074");  // "Now is t"
    cipher.encipher(block.data(), block.size());
    EXPECT_EQ(block, hex("3FA40E8A984D4815"));
    cipher.decipher(block.data(), block.size());
    EXPECT_EQ(block, hex("4E6F772069732074"));
}

TEST(upgrade_format, des_two_key_order)
{
    // Deciphering is D(K1) after E(K2) after D(K1) on each 8-byte block.
    const auto k = hex("0123456789ABCDEFFEDCBA9876543210");
    upgrade_key_t key;
    std::memcpy(key.data(), k.data(), 16);
    des_ctx c1, c2;
    des_set_key(&c1, k.data());
    des_set_key(&c2, k.data() + 8);
    auto data = random_bytes(21, 3);  // two blocks and a partial one
    auto want = data;
    // Of the 21 bytes, only the blocks at offsets 0 and 8 are whole.
    for (std::size_t off = 0; off < 16; off += 8) {
        std::uint8_t* b = want.data() + off;
        des_decrypt(&c1, 8, b, b);
        des_encrypt(&c2, 8, b, b);
        des_decrypt(&c1, 8, b, b);
    }
    upgrade_cipher_t(key).decipher(data.data(), data.size());
    EXPECT_EQ(data, want);  // the trailing 5 bytes stay as they were
}

TEST(upgrade_format, enciphered_regions_by_body_length)
{
    // Regions are requested by file length, which is the 112-byte header plus the body.
    const auto regions = [](std::size_t body) { return upgrade_body_regions(112 + body); };
    // Up to a body of 190326 bytes only the first body region is enciphered.
    auto r = regions(190326);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].offset, 112u);
    // The first region covers file bytes 112 to 10351, so plain data resumes at 10352.
    EXPECT_EQ(r[0].size, 10240u);
    // From 190327 on the region at 190439 is, clipped to whole blocks in the file.
    EXPECT_EQ(regions(190327).size(), 1u);  // region present but empty
    EXPECT_EQ(regions(190334).size(), 1u);
    // A body of 190335 bytes makes a 190447-byte file, which leaves 8 bytes after 190439: exactly
    // one block.
    r = regions(190335);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].offset, 190439u);
    EXPECT_EQ(r[1].size, 8u);
    r = regions(195447);
    ASSERT_EQ(r.size(), 2u);
    // 195447 + 112 = 195559 = 190439 + 5120, the largest second region; longer files keep it at
    // 5120.
    EXPECT_EQ(r[1].size, 5120u);
    r = regions(1000000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].size, 5120u);
}

TEST(upgrade_format, region_boundary_in_stored_file)
{
    // Compares a made file's stored bytes with the plain body put out of
    // order: from 10352 on the file is plain except for whole blocks of the
    // region at 190439, which only bodies over 190326 bytes have.
    const auto check = [](std::size_t body, std::size_t enciphered_tail) {
        // The body is UPGRADE_BODY_SKIP zero bytes followed by the image, as rebuilt in plain
        // below.
        const auto image = random_bytes(body - UPGRADE_BODY_SKIP, unsigned(body));
        upgrade_make_options_t o;
        o.product = 7;
        const auto file = upgrade_make_file(image, o);
        ASSERT_EQ(file.size(), 112 + body);
        std::vector<std::uint8_t> plain(body, 0);
        std::memcpy(plain.data() + UPGRADE_BODY_SKIP, image.data(), image.size());
        // Stored bytes outside the enciphered blocks equal the body after upgrade_unreorder.
        upgrade_unreorder(plain.data(), plain.size());
        std::size_t differing = 0;
        // 10352 is 112 + 10240, the end of the first region.
        for (std::size_t i = 10352; i < file.size(); ++i) {
            if (file[i] != plain[i - 112]) {
                ++differing;
                EXPECT_GE(i, 190439u) << body;
                EXPECT_LT(i, 190439u + enciphered_tail) << body;
            }
        }
        // Enciphered blocks differ almost everywhere.
        EXPECT_GE(differing * 10, enciphered_tail * 9) << body;
        // The first body region is enciphered whatever the size.
        EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 10240, file.begin() + 112));
    };
    check(190326, 0);           // ends at 190438: taken as stored from 10352 on
    // A 190334-byte body ends the file at 190446, only 7 bytes past 190439. That is less than a
    // block, so those bytes stay plain.
    check(190327 + 7, 0);       // the region has only a partial block
    check(190327 + 8, 8);       // one whole block
    check(190327 + 5120, 5120);
    check(200000, 5120);
}

TEST(upgrade_format, decode_of_encode_is_identity_around_boundaries)
{
    // File sizes sit just below, at and past each edge: 10352, the second region's start 190439,
    // its first block end 190447 and its full end 195559, plus one-block steps after them.
    const std::size_t sizes[] = {10352, 10353, 10359, 10360, 20000,  190438, 190439,
                                 190440, 190446, 190447, 190448, 195558, 195559, 195560,
                                 195567, 195568, 262308};
    for (std::size_t n : sizes) {
        // n is the whole file size, so the image is whatever remains after UPGRADE_IMAGE_OFFSET.
        const auto image = random_bytes(n - UPGRADE_IMAGE_OFFSET, unsigned(n));
        upgrade_make_options_t o;
        o.product = 64;
        o.body_prefix = random_bytes(52, 1);
        const auto file = upgrade_make_file(image, o);
        ASSERT_EQ(file.size(), n);
        std::vector<std::uint8_t> work;
        std::size_t len = 0;
        ASSERT_EQ(upgrade_decode_file(file.data(), file.size(), work, 64, upgrade_default_key(), len),
                  UPGRADE_DECODE_OK)
            << n;
        ASSERT_EQ(len, image.size());
        // The decoded work buffer holds the whole file: the header at 0, the 52-byte prefix at 112
        // and the image at UPGRADE_IMAGE_OFFSET. len counts only the image.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), work.begin() + UPGRADE_IMAGE_OFFSET)) << n;
        EXPECT_TRUE(std::equal(o.body_prefix.begin(), o.body_prefix.end(), work.begin() + 112)) << n;
        EXPECT_EQ(upgrade_parse_header(work.data()).product, 64);
    }
}

TEST(upgrade_format, product_byte_is_compared_by_low_eight_bits)
{
    const auto image = random_bytes(20000, 5);
    const struct {
        int file_product, expected;
        upgrade_decode_status_t status;
    } cases[] = {
        {64, 64, UPGRADE_DECODE_OK},       {64, 65, UPGRADE_DECODE_MISMATCH},
        {600, 600, UPGRADE_DECODE_OK},     {600, 88, UPGRADE_DECODE_OK},
        {601, 600, UPGRADE_DECODE_MISMATCH}, {64, -1, UPGRADE_DECODE_OK},
        {64, 255, UPGRADE_DECODE_OK},
    };
    // Only the low eight bits are compared. 600 is stored as 88, so an expectation of 88 matches
    // it, while 601 (89) does not. -1 and 255, equal in eight bits, both accept the file of
    // product 64.
    for (const auto& c : cases) {
        upgrade_make_options_t o;
        o.product = c.file_product;
        const auto file = upgrade_make_file(image, o);
        std::vector<std::uint8_t> work;
        std::size_t len = 0;
        EXPECT_EQ(upgrade_decode_file(file.data(), file.size(), work, c.expected, upgrade_default_key(), len),
                  c.status)
            << c.file_product << " vs " << c.expected;
        if (c.status != UPGRADE_DECODE_OK) {
            // A failed decode leaves work empty and len zero.
            EXPECT_TRUE(work.empty());
            EXPECT_EQ(len, 0u);
        }
    }
}

TEST(upgrade_format, any_changed_byte_breaks_the_checksum)
{
    upgrade_make_options_t o;
    o.product = 64;
    const auto good = upgrade_make_file(random_bytes(200000, 9), o);
    // The offsets are the header's first and last bytes, the body's first byte, both sides of the
    // first region's end, the second region's start, the byte just past its end and the file's
    // last byte. Flipping one bit at any of them must fail the checksum.
    for (std::size_t at : {std::size_t(0), std::size_t(5), std::size_t(111), std::size_t(112),
                           std::size_t(10351), std::size_t(10352), std::size_t(190439),
                           std::size_t(195559), good.size() - 1}) {
        auto bad = good;
        bad[at] ^= 0x01;
        std::vector<std::uint8_t> work;
        std::size_t len = 0;
        EXPECT_EQ(upgrade_decode_file(bad.data(), bad.size(), work, 64, upgrade_default_key(), len),
                  UPGRADE_DECODE_BROKEN)
            << at;
    }
    // Another key deciphers another header: broken, not mismatched.
    upgrade_key_t other = upgrade_default_key();
    other[0] ^= 0x02;
    std::vector<std::uint8_t> work;
    std::size_t len = 0;
    EXPECT_EQ(upgrade_decode_file(good.data(), good.size(), work, 64, other, len), UPGRADE_DECODE_BROKEN);
}

TEST(upgrade_format, size_bounds)
{
    std::vector<std::uint8_t> work;
    std::size_t len = 0;
    upgrade_make_options_t o;
    // One byte short of the first region: rejected, and a made file of that size too.
    const auto short_file = upgrade_make_file(random_bytes(10351 - 164, 1), o);
    EXPECT_EQ(upgrade_decode_file(short_file.data(), short_file.size(), work, 0, upgrade_default_key(), len),
              UPGRADE_DECODE_BROKEN);
    // Above the work buffer: rejected before anything is read (the buffer is one byte).
    const std::uint8_t one = 0;
    EXPECT_EQ(upgrade_decode_file(&one, UPGRADE_MAX_FILE_SIZE + 1, work, 0, upgrade_default_key(), len),
              UPGRADE_DECODE_BROKEN);
    EXPECT_EQ(upgrade_decode_file(nullptr, 0, work, 0, upgrade_default_key(), len), UPGRADE_DECODE_BROKEN);
    // Exactly the work buffer's size is accepted.
    std::vector<std::uint8_t> image(UPGRADE_MAX_FILE_SIZE - 164, 0x5A);
    const auto biggest = upgrade_make_file(image, o);
    // The image is 164 bytes short of the limit, which gives a file of exactly
    // UPGRADE_MAX_FILE_SIZE.
    ASSERT_EQ(biggest.size(), UPGRADE_MAX_FILE_SIZE);
    EXPECT_EQ(upgrade_decode_file(biggest.data(), biggest.size(), work, 0, upgrade_default_key(), len),
              UPGRADE_DECODE_OK);
    EXPECT_EQ(len, image.size());
}

TEST(upgrade_format, j310c_header_text)
{
    const std::vector<std::uint8_t> image(100, 0xAB);
    // The default header with a 100-byte image gives 2048 + 100 = 2148 bytes.
    EXPECT_TRUE(upgrade_j310c_header_ok(upgrade_make_j310c_file(image).data(), 2148));
    const auto f = upgrade_make_j310c_file(image, "version 2; KVRJ310C; build 7");
    // The marker is found anywhere in the header text, not only at its start.
    EXPECT_TRUE(upgrade_j310c_header_ok(f.data(), f.size()));
    const auto other = upgrade_make_j310c_file(image, "KVRJ310X");
    EXPECT_FALSE(upgrade_j310c_header_ok(other.data(), other.size()));
    // The text ends at the first zero byte.
    auto hidden = upgrade_make_j310c_file(image, std::string("abc\0KVRJ310C", 12));
    // The zero at index 3 ends the text, so the marker starting at index 4 is never seen.
    EXPECT_FALSE(upgrade_j310c_header_ok(hidden.data(), hidden.size()));
    // No zero byte at all: the whole 2048 bytes are the text, not one byte more.
    std::vector<std::uint8_t> full(2048 + 8, 'x');
    std::memcpy(full.data() + 2040, "KVRJ310C", 8);
    EXPECT_TRUE(upgrade_j310c_header_ok(full.data(), full.size()));
    std::memcpy(full.data() + 2040, "xxxxKVRJ", 8);
    std::memcpy(full.data() + 2048, "310Cxxxx", 8);
    // Here "KVRJ" fills bytes 2044 to 2047 and "310C" starts at 2048, so the split marker is
    // missed.
    EXPECT_FALSE(upgrade_j310c_header_ok(full.data(), full.size()));
    // Shorter than the header.
    EXPECT_FALSE(upgrade_j310c_header_ok(f.data(), 2047));
    // Even with no image byte, 2048 bytes is enough.
    EXPECT_TRUE(upgrade_j310c_header_ok(f.data(), 2048));
}

TEST(upgrade_format, private_model_table)
{
    const std::pair<const char*, int> rows[] = {
        {"KVRJ310A", 60},        {"KVRJ310C", 61},      {"KVRJ310D", 62},
        {"KVRJ310S", 63},        {"KVRJ310X", 64},      {"KVRJ310X-E", 65},
        {"KVRJ310X-C", 66},      {"KVRJ310X-H743", 67}, {"KVRJ310X_E-H743", 68},
        {"KVRJ310X_C-H743", 69}, {"KVRH210X", 600},     {"KVRH210X-C", 601},
        {"KVRH220X", 602},       {"KVRH220X-C", 603},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(upgrade_private_product_id(r.first), r.second) << r.first;
    }
    // Names match exactly and case-sensitively; a trailing newline, lower case or a bare prefix
    // gives -1.
    for (const char* unknown : {"KVRN605X", "KVRJ310X\n", "kvrj310x", "", "KVR"}) {
        EXPECT_EQ(upgrade_private_product_id(unknown), -1) << unknown;
    }
    // Held in eight bits, 600 compares as 88 against a header byte.
    EXPECT_EQ(std::int8_t(upgrade_private_product_id("KVRH210X")), 88);
}

TEST(upgrade_format, packet_layouts)
{
    const std::string start = upgrade_start_packet(UPGRADE_MAGIC);
    // The header is 24 bytes: the 8-byte magic, then little-endian length, two 16-bit fields read
    // back as kind and sub, the packet number and the checksum. All are zero here except 0x02 and
    // 0x01.
    const std::string want_start("UPGRADE1\0\0\0\0\x02\0\x01\0\0\0\0\0\0\0\0\0", 24);
    EXPECT_EQ(start, want_start);

    const std::uint8_t data[] = {1, 2, 3, 0xFF};
    const std::string d = upgrade_data_packet(UPGRADE_MAGIC_J310C, 0x0102, data, 4);
    ASSERT_EQ(d.size(), 28u);
    // Trace: the length is 4, and number 0x0102 is stored as 02 01 00 00. The body sums to 1 + 2 +
    // 3 + 255 = 0x105, so the checksum is 0xFFFFFEFB, stored as FB FE FF FF. The four body bytes
    // follow.
    const std::string want_data("USBTMC01\x04\0\0\0\x10\0\x10\0\x02\x01\0\0\xFB\xFE\xFF\xFF\x01\x02\x03\xFF", 28);
    EXPECT_EQ(d, want_data);

    const std::string s = upgrade_status_packet(UPGRADE_MAGIC, 7, 0xFFFFFEF9u);
    upgrade_packet_header_t h;
    ASSERT_TRUE(upgrade_parse_packet_header(s, h));
    EXPECT_EQ(h.magic, "UPGRADE1");
    EXPECT_EQ(h.length, 0u);
    EXPECT_EQ(h.kind, UPGRADE_PACKET_STATUS);
    EXPECT_EQ(h.sub, 1);
    EXPECT_EQ(h.number, 7u);
    EXPECT_EQ(h.checksum, 0xFFFFFEF9u);
    // One byte short of the 24-byte header fails to parse.
    EXPECT_FALSE(upgrade_parse_packet_header(s.substr(0, 23), h));
}

TEST(upgrade_format, status_reply_byte)
{
    std::string reply(25, '\0');
    // The status is the byte at index 24, just after the header; any reply shorter than 25 bytes
    // gives 255.
    reply[24] = 1;
    EXPECT_EQ(upgrade_status_of_reply(reply), 1);
    reply[24] = 0;
    EXPECT_EQ(upgrade_status_of_reply(reply), 0);
    EXPECT_EQ(upgrade_status_of_reply(reply.substr(0, 24)), 255);
    EXPECT_EQ(upgrade_status_of_reply(""), 255);
}

TEST(upgrade_format, serial_number_of_usb_resource)
{
    // The serial is the fourth "::" field, and it is empty when there are fewer fields. The
    // resource type is not checked, so a TCPIP resource yields "INSTR".
    EXPECT_EQ(upgrade_serial_from_usb_resource("USB0::0x1AB1::0x0E11::KVR5XAAA1234567::INSTR"), "KVR5XAAA1234567");
    EXPECT_EQ(upgrade_serial_from_usb_resource("USB0::0x1AB1::0x0E11::SN1"), "SN1");
    EXPECT_EQ(upgrade_serial_from_usb_resource("USB0::0x1AB1::0x0E11"), "");
    EXPECT_EQ(upgrade_serial_from_usb_resource("TCPIP0::127.0.0.2::inst0::INSTR"), "INSTR");
}
