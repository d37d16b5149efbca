// Makes upgrade files: the inverse of upgrade_decode_file.  Used by the file
// maker tool, the simulator's users and the tests.
#pragma once

#include "upgrade/upgrade_format.h"

#include <cstdint>
#include <string>
#include <vector>

struct upgrade_make_options_t {
    int product = 0;                                  // stored as its low 8 bits
    upgrade_key_t key = upgrade_default_key();
    std::vector<std::uint8_t> body_prefix;            // 52 bytes that are not sent; zeros when empty
};

// File whose decoded image is `image` (n = image.size() + 164 bytes).  A file
// below the decoder's minimum size can be made; the decoder rejects it.
std::vector<std::uint8_t> upgrade_make_file(const std::vector<std::uint8_t>& image,
                                            const upgrade_make_options_t& options);

// J310C file: `header_text` in a 2048-byte zero-padded header (cut to 2047
// bytes so that the text stays terminated), then the image as it is.
std::vector<std::uint8_t> upgrade_make_j310c_file(const std::vector<std::uint8_t>& image,
                                                  const std::string& header_text = "KVRJ310C");
