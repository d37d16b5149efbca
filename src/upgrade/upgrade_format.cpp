/*
 * Turns an encrypted upgrade file into an image and frames that image for transfer to the
 * instrument. The file's extension chooses the engine. upgrade_decode_file deciphers the header
 * with a triple-DES cipher and checks its checksum and product byte before it deciphers the body
 * regions from upgrade_body_regions and unscrambles the body with upgrade_reorder. The packet
 * builders and upgrade_parse_packet_header share one header layout of little-endian fields.
 * Nothing is kept between calls apart from the constant key and the constant model table.
 */
#include "upgrade/upgrade_format.h"

#include <nettle/des.h>

#include <algorithm>
#include <cstring>
#include <map>

upgrade_file_kind_t upgrade_file_kind(const std::string& path)
{
    // Only a dot inside the last path component counts, so "fw.d/image" has no kind. The
    // comparison is case-sensitive: ".Ads" gives UPGRADE_FILE_KIND_NONE.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name_start) {
        return UPGRADE_FILE_KIND_NONE;
    }
    const std::string ext = path.substr(dot);
    if (ext == ".ads" || ext == ".ADS" || ext == ".ugf") {
        return UPGRADE_FILE_KIND_ADS;
    }
    if (ext == ".cfg" || ext == ".CFG") {
        return UPGRADE_FILE_KIND_CFG;
    }
    return UPGRADE_FILE_KIND_NONE;
}

std::uint32_t upgrade_byte_sum(const std::uint8_t* data, std::size_t size, std::uint32_t sum)
{
    for (std::size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    return sum;
}

std::uint32_t upgrade_checksum(const std::uint8_t* data, std::size_t size)
{
    // Unsigned negation makes the byte sum plus this value wrap to 0. For bytes 1 and 2 the sum is
    // 3, which gives 0xFFFFFFFD.
    return 0u - upgrade_byte_sum(data, size);
}

std::uint32_t upgrade_get_u32(const std::uint8_t* p)
{
    // Little-endian: bytes 78 56 34 12 read as 0x12345678.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t upgrade_get_u16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

void upgrade_put_u32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

void upgrade_put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

const upgrade_key_t& upgrade_default_key()
{
    static const upgrade_key_t key = {'A', 'r', 'b', 'e', 'l', 'K', 'V', 'R',
                                      'u', 'p', 'g', 'r', 'a', 'd', 'e', '!'};
    return key;
}

struct upgrade_cipher_t::impl_t {
    des3_ctx ctx;
};

upgrade_cipher_t::upgrade_cipher_t(const upgrade_key_t& key) : m_impl(new impl_t)
{
    // The 16-byte key is stretched to the 24 bytes triple-DES takes by repeating its first 8
    // bytes, so the third subkey equals the first.
    std::uint8_t k3[DES3_KEY_SIZE];
    std::memcpy(k3, key.data(), 16);
    std::memcpy(k3 + 16, key.data(), 8);
    // A weak key still gives a usable schedule; the file format dictates the key.
    (void)des3_set_key(&m_impl->ctx, k3);
}

upgrade_cipher_t::~upgrade_cipher_t()
{
    delete m_impl;
}

void upgrade_cipher_t::decipher(std::uint8_t* data, std::size_t size) const
{
    // Nettle's des3 calls work on whole 8-byte blocks, so a tail shorter than a block is left as
    // it is. A size under 8 changes nothing.
    const std::size_t whole = size - size % DES3_BLOCK_SIZE;
    if (whole > 0) {
        des3_decrypt(&m_impl->ctx, whole, data, data);
    }
}

void upgrade_cipher_t::encipher(std::uint8_t* data, std::size_t size) const
{
    const std::size_t whole = size - size % DES3_BLOCK_SIZE;
    if (whole > 0) {
        des3_encrypt(&m_impl->ctx, whole, data, data);
    }
}

namespace {

void _reverse_halves(std::uint8_t* body, std::size_t size)
{
    // For an odd size the middle byte at index h is outside both halves, and it stays in place in
    // all three steps. Sizes up to 3 are not reversed.
    const std::size_t h = size / 2;
    const std::size_t r = size - h;
    if (size > 3) {
        std::reverse(body, body + h);
        std::reverse(body + r, body + size);
    }
}

void _swap_halves(std::uint8_t* body, std::size_t size)
{
    const std::size_t h = size / 2;
    const std::size_t r = size - h;
    std::swap_ranges(body, body + h, body + r);
}

void _invert_bits(std::uint8_t* body, std::size_t size)
{
    if (size <= 1) {
        return;
    }
    // The upper half is inverted, then bytes at the triangular indices 1, 3, 6, 10 and so on. An
    // index that lies in both sets is inverted twice and ends up unchanged. For size 8, bytes 4 to
    // 7 are inverted, then 1, 3 and 6, so bytes 1, 3, 4, 5 and 7 end up inverted.
    const std::size_t r = size - size / 2;
    for (std::size_t i = r; i < size; ++i) {
        body[i] = std::uint8_t(~body[i]);
    }
    for (std::size_t k = 1, t = 1; t < size; ++k, t += k) {
        body[t] = std::uint8_t(~body[t]);
    }
}

}  // namespace

void upgrade_reorder(std::uint8_t* body, std::size_t size)
{
    _reverse_halves(body, size);
    _swap_halves(body, size);
    _invert_bits(body, size);
}

void upgrade_unreorder(std::uint8_t* body, std::size_t size)
{
    // Each step is its own inverse, so the inverse runs them backwards.
    _invert_bits(body, size);
    _swap_halves(body, size);
    _reverse_halves(body, size);
}

std::vector<upgrade_region_t> upgrade_body_regions(std::size_t file_size)
{
    std::vector<upgrade_region_t> out;
    // Each region is clipped to the file and cut down to whole cipher blocks. A region that starts
    // past the end, or that shrinks to nothing, is dropped.
    auto add = [&](std::size_t offset, std::size_t size) {
        if (offset >= file_size) {
            return;
        }
        std::size_t n = std::min(size, file_size - offset);
        n -= n % DES3_BLOCK_SIZE;
        if (n > 0) {
            out.push_back({offset, n});
        }
    };
    add(UPGRADE_REGION1_OFFSET, UPGRADE_REGION1_SIZE);
    // The second region is deciphered only when the body after the header is longer than
    // UPGRADE_REGION3_MIN_BODY.
    if (file_size > UPGRADE_HEADER_SIZE &&
        file_size - UPGRADE_HEADER_SIZE > UPGRADE_REGION3_MIN_BODY) {
        add(UPGRADE_REGION3_OFFSET, UPGRADE_REGION3_SIZE);
    }
    return out;
}

upgrade_header_t upgrade_parse_header(const std::uint8_t* deciphered_header)
{
    upgrade_header_t h;
    // The first four deciphered header bytes hold the stored checksum and are left out of the sum
    // they check.
    h.checksum = upgrade_get_u32(deciphered_header);
    h.product = deciphered_header[UPGRADE_HEADER_PRODUCT_OFFSET];
    return h;
}

upgrade_decode_status_t upgrade_decode_file(const std::uint8_t* file, std::size_t size,
                                            std::vector<std::uint8_t>& work,
                                            int expected_product, const upgrade_key_t& key,
                                            std::size_t& image_length)
{
    // On any failure, work is left empty and image_length is 0.
    work.clear();
    image_length = 0;
    if (file == nullptr || size < UPGRADE_MIN_FILE_SIZE || size > UPGRADE_MAX_FILE_SIZE) {
        return UPGRADE_DECODE_BROKEN;
    }
    const upgrade_cipher_t cipher(key);
    std::uint8_t header[UPGRADE_HEADER_SIZE];
    std::memcpy(header, file, UPGRADE_HEADER_SIZE);
    cipher.decipher(header, UPGRADE_HEADER_SIZE);

    // The sum covers the deciphered header after its checksum field plus the body bytes as they
    // are in the file, still enciphered.
    std::uint32_t sum = upgrade_byte_sum(header + 4, UPGRADE_HEADER_SIZE - 4);
    sum = upgrade_byte_sum(file + UPGRADE_HEADER_SIZE, size - UPGRADE_HEADER_SIZE, sum);
    const upgrade_header_t h = upgrade_parse_header(header);
    if (h.checksum != 0u - sum) {
        return UPGRADE_DECODE_BROKEN;
    }
    // An expected_product of -1 casts to 0xFF and skips the product check.
    const std::uint8_t expected = std::uint8_t(expected_product);
    if (expected != 0xFF && h.product != expected) {
        return UPGRADE_DECODE_MISMATCH;
    }

    work.assign(file, file + size);
    // The header in work is replaced by its deciphered copy. The body regions are then deciphered
    // in place, and only after that is the body unscrambled.
    std::memcpy(work.data(), header, UPGRADE_HEADER_SIZE);
    for (const upgrade_region_t& r : upgrade_body_regions(size)) {
        cipher.decipher(work.data() + r.offset, r.size);
    }
    upgrade_reorder(work.data() + UPGRADE_HEADER_SIZE, size - UPGRADE_HEADER_SIZE);
    // The image runs from UPGRADE_IMAGE_OFFSET to the end of the file.
    image_length = size - UPGRADE_IMAGE_OFFSET;
    return UPGRADE_DECODE_OK;
}

bool upgrade_j310c_header_ok(const std::uint8_t* file, std::size_t size)
{
    if (file == nullptr || size < UPGRADE_J310C_HEADER_SIZE) {
        return false;
    }
    // The header is read as text up to its first zero byte, so a tag that comes after a zero is
    // not found.
    const auto* end = std::find(file, file + UPGRADE_J310C_HEADER_SIZE, std::uint8_t(0));
    const std::string text(reinterpret_cast<const char*>(file), reinterpret_cast<const char*>(end));
    return text.find(UPGRADE_J310C_TAG) != std::string::npos;
}

int upgrade_private_product_id(const std::string& model_text)
{
    static const std::map<std::string, int> table = {
        {"KVRJ310A", 60},        {"KVRJ310C", 61},         {"KVRJ310D", 62},
        {"KVRJ310S", 63},        {"KVRJ310X", 64},         {"KVRJ310X-E", 65},
        {"KVRJ310X-C", 66},      {"KVRJ310X-H743", 67},    {"KVRJ310X_E-H743", 68},
        {"KVRJ310X_C-H743", 69}, {"KVRH210X", 600},        {"KVRH210X-C", 601},
        {"KVRH220X", 602},       {"KVRH220X-C", 603},
    };
    const auto it = table.find(model_text);
    // The match is exact and case-sensitive. Unknown model text gives -1.
    return it == table.end() ? -1 : it->second;
}

namespace {

std::string _packet(const std::string& magic, std::uint32_t length, std::uint16_t kind,
                    std::uint16_t sub, std::uint32_t number, std::uint32_t checksum)
{
    std::string p(UPGRADE_PACKET_HEADER_SIZE, '\0');
    auto* b = reinterpret_cast<std::uint8_t*>(&p[0]);
    // The magic takes the first 8 bytes. A shorter magic is padded with zeros and a longer one is
    // cut off. The fields follow at offsets 8 (length), 12 (kind), 14 (sub), 16 (number) and 20
    // (checksum).
    std::memcpy(b, magic.data(), std::min<std::size_t>(magic.size(), 8));
    upgrade_put_u32(b + 8, length);
    upgrade_put_u16(b + 12, kind);
    upgrade_put_u16(b + 14, sub);
    upgrade_put_u32(b + 16, number);
    upgrade_put_u32(b + 20, checksum);
    return p;
}

}  // namespace

std::string upgrade_start_packet(const std::string& magic)
{
    return _packet(magic, 0, UPGRADE_PACKET_START, 1, 0, 0);
}

std::string upgrade_data_packet(const std::string& magic, std::uint32_t number,
                                const std::uint8_t* data, std::size_t size)
{
    // The length field holds the payload size, and the checksum is that of the payload alone, so
    // the payload bytes plus the checksum sum to 0.
    std::string p = _packet(magic, std::uint32_t(size), UPGRADE_PACKET_DATA, 16, number,
                            upgrade_checksum(data, size));
    p.append(reinterpret_cast<const char*>(data), size);
    return p;
}

std::string upgrade_status_packet(const std::string& magic, std::uint32_t number,
                                  std::uint32_t checksum)
{
    // The status packet carries the number and checksum the caller passes, with no payload.
    return _packet(magic, 0, UPGRADE_PACKET_STATUS, 1, number, checksum);
}

bool upgrade_parse_packet_header(const std::string& packet, upgrade_packet_header_t& out)
{
    if (packet.size() < UPGRADE_PACKET_HEADER_SIZE) {
        return false;
    }
    const auto* b = reinterpret_cast<const std::uint8_t*>(packet.data());
    // The magic is copied as 8 raw bytes, zero padding included.
    out.magic.assign(packet.data(), 8);
    out.length = upgrade_get_u32(b + 8);
    out.kind = upgrade_get_u16(b + 12);
    out.sub = upgrade_get_u16(b + 14);
    out.number = upgrade_get_u32(b + 16);
    out.checksum = upgrade_get_u32(b + 20);
    return true;
}

std::uint8_t upgrade_status_of_reply(const std::string& reply)
{
    // The status is the first byte after the packet header. A reply with no such byte gives
    // UPGRADE_STATUS_NONE.
    if (reply.size() < UPGRADE_PACKET_HEADER_SIZE + 1) {
        return UPGRADE_STATUS_NONE;
    }
    return std::uint8_t(reply[UPGRADE_PACKET_HEADER_SIZE]);
}

std::string upgrade_serial_from_usb_resource(const std::string& resource)
{
    std::size_t pos = 0;
    // The serial is the fourth "::"-separated field. For example, "USB0::0x1::0x2::SN9::INSTR"
    // gives "SN9". A resource with fewer than three separators gives an empty string.
    for (int i = 0; i < 3; ++i) {
        pos = resource.find("::", pos);
        if (pos == std::string::npos) {
            return std::string();
        }
        pos += 2;
    }
    const std::size_t end = resource.find("::", pos);
    return resource.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// ---- key ----

bool upgrade_parse_key(const std::string& hex, upgrade_key_t& key)
{
    // Each pair of hex digits makes one key byte, high nibble first, so "A1" gives 0xA1. Digits of
    // either case are accepted. The result is built in a copy, so on a wrong length or any non-hex
    // character the key is left unchanged.
    if (hex.size() != 2 * key.size()) {
        return false;
    }
    upgrade_key_t out{};
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        int v = 0;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        out[i / 2] = std::uint8_t(out[i / 2] << 4 | v);
    }
    key = out;
    return true;
}
