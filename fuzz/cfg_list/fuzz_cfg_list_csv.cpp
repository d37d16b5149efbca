// List CSV import: any bytes read by the import's rules; whatever was
// read must survive a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "acq/acq_text.h"
#include "cfg/cfg_list_csv.h"

namespace {

// Both maps are ordered by key, so their entries can be compared pairwise by iterator; the
// function returns false at the first difference.
bool same(const cfg_list_step_map_t& a, const cfg_list_step_map_t& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // The sizes are equal, so ib reaches end together with ia.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.size() != ib->second.size()) {
            return false;
        }
        for (std::size_t i = 0; i < ia->second.size(); ++i) {
            const cfg_list_step_t& x = ia->second[i];
            const cfg_list_step_t& y = ib->second[i];
            if (x.step != y.step || x.voltage != y.voltage || x.current != y.current || x.time != y.time ||
                x.delay != y.delay || x.mode != y.mode || x.rise_slope != y.rise_slope ||
                x.fall_slope != y.fall_slope) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The low bit of the first byte chooses the extended format, and the same flag is used for the
    // read, the write and the second read.
    const bool extended = (data[0] & 1) != 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    cfg_list_step_map_t map;
    acq_line_reader_t reader(text, size - 1, 4096);
    cfg_list_csv_parse(reader, map, extended);
    // The first parse's result is ignored: even a refused or partial parse must keep block and
    // total step counts within the limits.
    if (map.size() > cfg_list_csv_max_blocks) {
        std::abort();
    }
    std::size_t total = 0;
    for (const auto& [ch, steps] : map) {
        total += steps.size();
    }
    if (total > cfg_list_csv_max_steps) {
        std::abort();
    }
    const std::string again = cfg_list_csv_text(map, extended);
    cfg_list_step_map_t back;
    acq_line_reader_t r2(again.data(), again.size(), 4096);
    // The written text must parse successfully and give back the same map.
    if (!cfg_list_csv_parse(r2, back, extended) || !same(map, back)) {
        std::abort();
    }
    return 0;
}
