// Upgrade file decoder on any bytes and any product identifier.
// Input: [mode][product][file...].  Mode bit 0 repairs the header checksum so
// that mutations reach the deciphering and reordering; bit 1 stretches the file
// past the second enciphered region with zeros.
#include "upgrade/upgrade_format.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const int product = std::int8_t(data[1]);
    std::vector<std::uint8_t> file(data + 2, data + size);
    if ((mode & 2) && file.size() < UPGRADE_PLAIN2_OFFSET + 64) {
        file.resize(UPGRADE_REGION3_OFFSET + file.size() % (UPGRADE_REGION3_SIZE + 64), 0);
    }
    const upgrade_key_t& key = upgrade_default_key();
    if ((mode & 1) && file.size() >= UPGRADE_HEADER_SIZE) {
        const upgrade_cipher_t cipher(key);
        std::uint8_t header[UPGRADE_HEADER_SIZE];
        std::memcpy(header, file.data(), UPGRADE_HEADER_SIZE);
        cipher.decipher(header, UPGRADE_HEADER_SIZE);
        std::uint32_t sum = upgrade_byte_sum(header + 4, UPGRADE_HEADER_SIZE - 4);
        sum = upgrade_byte_sum(file.data() + UPGRADE_HEADER_SIZE, file.size() - UPGRADE_HEADER_SIZE, sum);
        upgrade_put_u32(header, 0u - sum);
        cipher.encipher(header, UPGRADE_HEADER_SIZE);
        std::memcpy(file.data(), header, UPGRADE_HEADER_SIZE);
    }

    std::vector<std::uint8_t> work;
    std::size_t len = 0;
    const upgrade_decode_status_t st = upgrade_decode_file(file.data(), file.size(), work, product, key, len);
    if (st == UPGRADE_DECODE_OK) {
        if (len + UPGRADE_IMAGE_OFFSET != file.size() || work.size() != file.size()) {
            std::abort();
        }
        // The body put back out of order and enciphered again is the file as stored.
        std::vector<std::uint8_t> body(work.begin() + UPGRADE_HEADER_SIZE, work.end());
        upgrade_unreorder(body.data(), body.size());
        const upgrade_cipher_t cipher(key);
        for (const upgrade_region_t& r : upgrade_body_regions(file.size())) {
            cipher.encipher(body.data() + (r.offset - UPGRADE_HEADER_SIZE), r.size);
        }
        if (std::memcmp(body.data(), file.data() + UPGRADE_HEADER_SIZE, body.size()) != 0) {
            std::abort();
        }
    } else if (!work.empty() || len != 0) {
        std::abort();
    }
    (void)upgrade_j310c_header_ok(file.data(), file.size());
    (void)upgrade_status_of_reply(std::string(file.begin(), file.begin() + std::min<std::size_t>(file.size(), 40)));
    return 0;
}
