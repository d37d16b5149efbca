// Makes and decodes firmware upgrade files for tests and simulator users.
//   upgrade_file_maker make   --product N [--key HEX] [--image FILE | --size N [--seed S]]
//                             [--corrupt OFFSET] OUT
//   upgrade_file_maker j310c  [--header TEXT] [--image FILE | --size N [--seed S]] OUT
//   upgrade_file_maker decode --product N [--key HEX] IN OUT_IMAGE
#include "upgrade/upgrade_format.h"
#include "upgrade/upgrade_maker.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The returned 2 becomes the exit code, since every caller returns it directly.
int usage()
{
    std::cerr << "usage:\n"
                 "  upgrade_file_maker make --product N [--key HEX32] [--image FILE | --size N [--seed S]]\n"
                 "                          [--corrupt OFFSET] OUT\n"
                 "  upgrade_file_maker j310c [--header TEXT] [--image FILE | --size N [--seed S]] OUT\n"
                 "  upgrade_file_maker decode --product N [--key HEX32] IN OUT_IMAGE\n"
                 "--product takes the product identifier (-1 accepts any file when decoding);\n"
                 "--size makes a pseudo-random image of N bytes.\n";
    return 2;
}

// The whole text must be a decimal number, so "12x", "" and a leading '+' are all rejected.
bool parse_int(const std::string& text, long long& out)
{
    const char* b = text.data();
    const char* e = b + text.size();
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// Exactly 32 hex digits become 16 bytes, two digits per byte, with the first pair going into
// key[0].
bool parse_key(const std::string& text, upgrade_key_t& key)
{
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned v = 0;
        // Each parse is limited to two characters, so the ptr check rejects a pair such as "0g"
        // that parses only one digit.
        const auto r = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + 2 * i + 2) {
            return false;
        }
        key[i] = std::uint8_t(v);
    }
    return true;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out)
{
    // Opening at the end lets tellg give the size, so a file over UPGRADE_MAX_FILE_SIZE is refused
    // before anything is allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || std::uint64_t(size) > UPGRADE_MAX_FILE_SIZE) {
        std::cerr << path << ": larger than " << UPGRADE_MAX_FILE_SIZE << " bytes\n";
        return false;
    }
    out.resize(std::size_t(size));
    in.seekg(0);
    // An empty file skips the read and yields an empty vector with success.
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    return true;
}

// Written beside the target and renamed, so no half-written file is left.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& data)
{
    // The data goes to OUT.part first, and that file is removed if writing or renaming fails.
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size())) ||
            !out.flush()) {
            std::cerr << "cannot write " << tmp << "\n";
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << "cannot rename " << tmp << " to " << path << "\n";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Options may come in any order after the mode; an option given last with no value falls through
// to the dash branch and ends in usage.
int main(int argc, char** argv)
{
    if (argc < 2) {
        return usage();
    }
    const std::string mode = argv[1];
    // -1 marks --size and --corrupt as not given.
    long long product = 0, size = -1, seed = 1, corrupt = -1;
    bool have_product = false;
    std::string image_path, header = UPGRADE_J310C_TAG;
    upgrade_key_t key = upgrade_default_key();
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--product" && has_value) {
            have_product = parse_int(argv[++i], product);
            if (!have_product) {
                return usage();
            }
        } else if (a == "--size" && has_value) {
            if (!parse_int(argv[++i], size) || size < 0 || std::uint64_t(size) > UPGRADE_MAX_FILE_SIZE) {
                return usage();
            }
        } else if (a == "--seed" && has_value) {
            if (!parse_int(argv[++i], seed)) {
                return usage();
            }
        } else if (a == "--corrupt" && has_value) {
            if (!parse_int(argv[++i], corrupt) || corrupt < 0) {
                return usage();
            }
        } else if (a == "--image" && has_value) {
            image_path = argv[++i];
        } else if (a == "--header" && has_value) {
            header = argv[++i];
        } else if (a == "--key" && has_value) {
            if (!parse_key(argv[++i], key)) {
                std::cerr << "--key takes 32 hexadecimal digits\n";
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            positional.push_back(a);
        }
    }

    // decode needs --product and exactly IN and OUT; --size, --seed and --corrupt are accepted but
    // not used here.
    if (mode == "decode") {
        if (!have_product || positional.size() != 2) {
            return usage();
        }
        std::vector<std::uint8_t> file, work;
        if (!read_file(positional[0], file)) {
            return 1;
        }
        std::size_t len = 0;
        switch (upgrade_decode_file(file.data(), file.size(), work, int(product), key, len)) {
        case UPGRADE_DECODE_BROKEN:
            std::cerr << "This file is broken!\n";
            return 1;
        case UPGRADE_DECODE_MISMATCH:
            std::cerr << "This file does not match the device!\n";
            return 1;
        case UPGRADE_DECODE_OK:
            break;
        }
        // The decoder leaves the image in work at UPGRADE_IMAGE_OFFSET, len bytes long.
        const std::vector<std::uint8_t> image(work.begin() + UPGRADE_IMAGE_OFFSET,
                                              work.begin() + UPGRADE_IMAGE_OFFSET + len);
        return write_file(positional[1], image) ? 0 : 1;
    }

    // The last test requires exactly one of --image and --size: with neither given, both sides are
    // true, and with both given, both are false, so either way usage is printed; j310c needs no
    // --product.
    if ((mode != "make" && mode != "j310c") || positional.size() != 1 ||
        (mode == "make" && !have_product) || (image_path.empty() == (size < 0))) {
        return usage();
    }
    std::vector<std::uint8_t> image;
    if (!image_path.empty()) {
        if (!read_file(image_path, image)) {
            return 1;
        }
    } else {
        // The same seed and size always give the same image, each byte being the low 8 bits of one
        // 64-bit draw.
        std::mt19937_64 gen{static_cast<std::uint64_t>(seed)};
        image.resize(std::size_t(size));
        for (auto& b : image) {
            b = std::uint8_t(gen());
        }
    }
    std::vector<std::uint8_t> file;
    if (mode == "make") {
        upgrade_make_options_t o;
        o.product = int(product);
        o.key = key;
        file = upgrade_make_file(image, o);
    } else {
        file = upgrade_make_j310c_file(image, header);
    }
    // Flips the low bit of one byte of the finished file, so a byte 0x41 at that offset becomes
    // 0x40; an offset at or beyond the file size is reported and exits with 2.
    if (corrupt >= 0) {
        if (std::uint64_t(corrupt) >= file.size()) {
            std::cerr << "--corrupt offset beyond the file (" << file.size() << " bytes)\n";
            return 2;
        }
        file[std::size_t(corrupt)] ^= 0x01;
    }
    return write_file(positional[0], file) ? 0 : 1;
}
