/*
 * Builds files in the reverse order of decoding: the image is placed after the 52-byte prefix, the
 * body is unreordered, then its regions are enciphered. The product byte and checksum are filled
 * in next, and the header is enciphered last.
 */
#include "upgrade/upgrade_maker.h"

#include <algorithm>
#include <cstring>

std::vector<std::uint8_t> upgrade_make_file(const std::vector<std::uint8_t>& image,
                                            const upgrade_make_options_t& options)
{
    std::vector<std::uint8_t> file(UPGRADE_IMAGE_OFFSET + image.size(), 0);
    std::uint8_t* body = file.data() + UPGRADE_HEADER_SIZE;
    const std::size_t body_size = file.size() - UPGRADE_HEADER_SIZE;
    if (!options.body_prefix.empty()) {
        // A prefix longer than 52 bytes is cut; a shorter one leaves the rest zero.
        std::memcpy(body, options.body_prefix.data(), std::min(options.body_prefix.size(), UPGRADE_BODY_SKIP));
    }
    if (!image.empty()) {
        std::memcpy(body + UPGRADE_BODY_SKIP, image.data(), image.size());
    }
    upgrade_unreorder(body, body_size);

    const upgrade_cipher_t cipher(options.key);
    for (const upgrade_region_t& r : upgrade_body_regions(file.size())) {
        cipher.encipher(file.data() + r.offset, r.size);
    }

    file[UPGRADE_HEADER_PRODUCT_OFFSET] = std::uint8_t(options.product);
    // The sum covers the plain header from byte 4 and the already-enciphered body. Storing 0 - sum
    // makes the 32-bit total 0; for example, a sum of 0x10 stores 0xFFFFFFF0.
    std::uint32_t sum = upgrade_byte_sum(file.data() + 4, file.size() - 4);
    upgrade_put_u32(file.data(), 0u - sum);
    cipher.encipher(file.data(), UPGRADE_HEADER_SIZE);
    return file;
}

std::vector<std::uint8_t> upgrade_make_j310c_file(const std::vector<std::uint8_t>& image,
                                                  const std::string& header_text)
{
    std::vector<std::uint8_t> file(UPGRADE_J310C_HEADER_SIZE + image.size(), 0);
    std::memcpy(file.data(), header_text.data(),
                std::min(header_text.size(), UPGRADE_J310C_HEADER_SIZE - 1));
    if (!image.empty()) {
        std::memcpy(file.data() + UPGRADE_J310C_HEADER_SIZE, image.data(), image.size());
    }
    return file;
}
