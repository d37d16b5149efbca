// Record file import: any bytes read by the import's rules, then windows
// cut from what was read.  The first byte picks the line limit, so cut
// lines are exercised too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "acq/acq_record_file.h"
#include "acq/acq_slice.h"
#include "acq/acq_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte is needed as the control byte.
    if (size == 0) {
        return 0;
    }
    // First byte values 0–255 give line limits from 16 to 16336 in steps of 64; for example, 2
    // gives 144.
    const std::size_t max_line = 16 + data[0] * 64u;
    const char* text = reinterpret_cast<const char*>(data + 1);
    acq_line_reader_t reader(text, size - 1, max_line);
    acq_record_parser_t parser;
    parser.parse(reader);
    const acq_loaded_file_t& f = parser.file();

    const std::size_t n = f.rows();
    // Voltage and current must come in parallel per-channel columns, with channel and row counts
    // within the file type's limits.
    if (f.volt.size() != f.curr.size() || f.volt.size() > static_cast<std::size_t>(acq_loaded_file_t::max_channels) ||
        n > acq_loaded_file_t::max_rows) {
        std::abort();
    }
    // The declared channel count has to match the columns only when rows were actually read.
    if (n > 0 && f.volt.size() != static_cast<std::size_t>(f.channels)) {
        std::abort();
    }
    for (std::size_t k = 0; k < f.volt.size(); ++k) {
        if (f.volt[k].size() != n || f.curr[k].size() != n) {
            std::abort();
        }
    }
    if (n > 0 && !f.volt.empty()) {
        // start is in 0–6, and end lies 1 to 13 beyond start, chosen from the input size.
        const double start = static_cast<double>(data[0] % 7);
        const double end = start + 1 + static_cast<double>(size % 13);
        plib_sample_vector_t a, b;
        auto at = [&](std::size_t i) { return f.time[i]; };
        auto val = [&](std::size_t i) { return f.volt[0][i]; };
        const bool ta = acq_slice_window(n, at, val, 1.0, start, end, f.monotonic, a);
        const bool tb = acq_slice_window(n, at, val, 1.0, start, end, false, b);
        // Slicing with the file's monotonic flag and without it must agree on success and sample
        // count, and neither may return more samples than there are rows.
        if (ta != tb || a.size() != b.size() || a.size() > n) {
            std::abort();
        }
    }
    return 0;
}
