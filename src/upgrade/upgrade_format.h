// Byte layouts of the firmware upgrade: upgrade files, the private model
// table and the bootloader packets.  Pure functions, no I/O.  All multi-byte
// numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// File kinds by extension.
enum upgrade_file_kind_t {
    UPGRADE_FILE_KIND_NONE = 0,  // not an upgrade file
    UPGRADE_FILE_KIND_ADS = 1,   // ".ads", ".ADS", ".ugf"
    UPGRADE_FILE_KIND_CFG = 2,   // ".cfg", ".CFG"
};

// Extension of the file name part of `path` (from its last '.', dot included),
// compared exactly: ".Ads" or a dot inside a directory name does not count.
upgrade_file_kind_t upgrade_file_kind(const std::string& path);

// Layout of an upgrade file (all models except the J310C).
constexpr std::size_t UPGRADE_HEADER_SIZE = 112;
constexpr std::size_t UPGRADE_REGION1_OFFSET = 112;
constexpr std::size_t UPGRADE_REGION1_SIZE = 10240;
constexpr std::size_t UPGRADE_PLAIN1_OFFSET = 10352;
constexpr std::size_t UPGRADE_REGION3_OFFSET = 190439;
constexpr std::size_t UPGRADE_REGION3_SIZE = 5120;
constexpr std::size_t UPGRADE_PLAIN2_OFFSET = 195559;
// Bodies longer than this have the region at UPGRADE_REGION3_OFFSET enciphered.
constexpr std::size_t UPGRADE_REGION3_MIN_BODY = 190326;
constexpr std::size_t UPGRADE_IMAGE_OFFSET = 164;          // first byte sent
constexpr std::size_t UPGRADE_BODY_SKIP = UPGRADE_IMAGE_OFFSET - UPGRADE_HEADER_SIZE;  // 52
constexpr std::size_t UPGRADE_HEADER_PRODUCT_OFFSET = 12;
// The engine's work buffer bounds every upgrade file.
constexpr std::size_t UPGRADE_MAX_FILE_SIZE = 20u * 1024u * 1024u + 112u;
// Shorter files cannot hold the first enciphered region.
constexpr std::size_t UPGRADE_MIN_FILE_SIZE = UPGRADE_PLAIN1_OFFSET;

// The J310C file: a text header, then the image as stored.
constexpr std::size_t UPGRADE_J310C_HEADER_SIZE = 2048;
constexpr const char* UPGRADE_J310C_TAG = "KVRJ310C";

// Two's complement of the 32-bit sum of the bytes (unsigned); 0 for no bytes.
std::uint32_t upgrade_byte_sum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0);
std::uint32_t upgrade_checksum(const std::uint8_t* data, std::size_t size);

std::uint32_t upgrade_get_u32(const std::uint8_t* p);
std::uint16_t upgrade_get_u16(const std::uint8_t* p);
void upgrade_put_u32(std::uint8_t* p, std::uint32_t v);
void upgrade_put_u16(std::uint8_t* p, std::uint16_t v);

// Two-key triple DES (K1, K2, K1) in ECB mode.
using upgrade_key_t = std::array<std::uint8_t, 16>;
// The program's constant; files made for real instruments need the matching key.
const upgrade_key_t& upgrade_default_key();
// The key as 32 hexadecimal digits (either case, nothing else); false and
// `key` untouched when the text is not such a key.
bool upgrade_parse_key(const std::string& hex, upgrade_key_t& key);

class upgrade_cipher_t {
public:
    explicit upgrade_cipher_t(const upgrade_key_t& key);
    ~upgrade_cipher_t();
    upgrade_cipher_t(const upgrade_cipher_t&) = delete;
    upgrade_cipher_t& operator=(const upgrade_cipher_t&) = delete;
    // Whole 8-byte blocks only: a trailing partial block is left as it is.
    void decipher(std::uint8_t* data, std::size_t size) const;
    void encipher(std::uint8_t* data, std::size_t size) const;

private:
    struct impl_t;
    impl_t* m_impl;
};

// The keyless body reordering, in place.  upgrade_reorder puts a stored body
// back in order; upgrade_unreorder is its inverse (for making files).
void upgrade_reorder(std::uint8_t* body, std::size_t size);
void upgrade_unreorder(std::uint8_t* body, std::size_t size);

// Enciphered regions of a file of `file_size` bytes, as [offset, size) pairs
// clipped to whole blocks inside the file.
struct upgrade_region_t {
    std::size_t offset;
    std::size_t size;
};
std::vector<upgrade_region_t> upgrade_body_regions(std::size_t file_size);

enum upgrade_decode_status_t {
    UPGRADE_DECODE_OK = 0,
    UPGRADE_DECODE_BROKEN = 1,    // size out of bounds or checksum mismatch
    UPGRADE_DECODE_MISMATCH = 2,  // header's product byte is for another model
};

// Checks and decodes an upgrade file.  `work` receives the decoded file (the
// image is work[UPGRADE_IMAGE_OFFSET, UPGRADE_IMAGE_OFFSET + image_length));
// `expected_product` is compared by its low 8 bits, 255 (-1) accepts any.
// Nothing is read outside `file`; on failure `work` holds no image.
upgrade_decode_status_t upgrade_decode_file(const std::uint8_t* file, std::size_t size,
                                            std::vector<std::uint8_t>& work,
                                            int expected_product, const upgrade_key_t& key,
                                            std::size_t& image_length);

// Header fields of a decoded (deciphered) file header.
struct upgrade_header_t {
    std::uint32_t checksum = 0;
    std::uint8_t product = 0;
};
upgrade_header_t upgrade_parse_header(const std::uint8_t* deciphered_header);

// True when the J310C file's text header (up to its first zero byte, at most
// 2048 bytes) names the J310C.  A file shorter than the header is rejected.
bool upgrade_j310c_header_ok(const std::uint8_t* file, std::size_t size);

// Private model table: model text of the private identification reply to
// product identifier; -1 when the text is not in the table.
int upgrade_private_product_id(const std::string& model_text);

// Bootloader packets.
constexpr std::size_t UPGRADE_PACKET_HEADER_SIZE = 24;
constexpr const char* UPGRADE_MAGIC = "UPGRADE1";
constexpr const char* UPGRADE_MAGIC_J310C = "USBTMC01";
enum upgrade_packet_kind_t : std::uint16_t {
    UPGRADE_PACKET_STATUS = 1,
    UPGRADE_PACKET_START = 2,
    UPGRADE_PACKET_DATA = 16,
};
constexpr std::uint8_t UPGRADE_STATUS_ACCEPTED = 1;
constexpr std::uint8_t UPGRADE_STATUS_NONE = 255;

struct upgrade_packet_header_t {
    std::string magic;
    std::uint32_t length = 0;
    std::uint16_t kind = 0;
    std::uint16_t sub = 0;
    std::uint32_t number = 0;
    std::uint32_t checksum = 0;
};

std::string upgrade_start_packet(const std::string& magic);
std::string upgrade_data_packet(const std::string& magic, std::uint32_t number,
                                const std::uint8_t* data, std::size_t size);
std::string upgrade_status_packet(const std::string& magic, std::uint32_t number,
                                  std::uint32_t checksum);
// False when fewer than 24 bytes are given.
bool upgrade_parse_packet_header(const std::string& packet, upgrade_packet_header_t& out);
// Byte 24 of the reply; UPGRADE_STATUS_NONE when the reply is shorter.
std::uint8_t upgrade_status_of_reply(const std::string& reply);

// Serial number of a USB resource name board::vendor::product::serial::INSTR
// (the text after the third "::" up to the next one); empty when absent.
std::string upgrade_serial_from_usb_resource(const std::string& resource);
