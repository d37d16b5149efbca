/*
 * Writes and reads the list CSV. The text builder emits one header-led block per map entry in key
 * order, and the writer stores that text in an atomic file. The reader opens the path and wraps it
 * in a line reader, and the parser turns each header and its following step lines into a block
 * keyed by its position. Step lines are parsed by chaining field scanners, so a failed field makes
 * every later field fail too.
 */
#include "cfg/cfg_list_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "acq/acq_text.h"

namespace {

void put_number(std::string& s, double x)
{
    char buf[acq_shortest_max];
    s.append(buf, acq_put_shortest(buf, x));
}

void put_int(std::string& s, long long x)
{
    char buf[acq_shortest_max];
    s.append(buf, acq_put_int(buf, x));
}

// Returns null on a null input as well, so a failure earlier in the chain carries through to the
// end.
const char* expect_comma(const char* p, const char* end)
{
    return p != nullptr && p != end && *p == ',' ? p + 1 : nullptr;
}

const char* field(const char* p, const char* end, double& out)
{
    if (p == nullptr) {
        return nullptr;
    }
    p = acq_scan_double(p, end, out);
    // Infinity and NaN count as malformed fields, even when the scanner accepts them.
    return p != nullptr && std::isfinite(out) ? p : nullptr;
}

const char* field(const char* p, const char* end, int& out)
{
    return p == nullptr ? nullptr : acq_scan_int(p, end, out);
}

}  // namespace

std::string cfg_list_csv_text(const cfg_list_step_map_t& map, bool extended)
{
    std::string s;
    // The key itself is never written: on reading, a channel is known only by the position of its
    // block.
    for (const auto& [ch, steps] : map) {
        (void)ch;
        s += cfg_list_csv_header;
        if (extended) {
            s += cfg_list_csv_header_ext;
        }
        s += '\n';
        for (const cfg_list_step_t& st : steps) {
            put_int(s, st.step);
            s += cfg_list_csv_separator;
            put_number(s, st.voltage);
            s += cfg_list_csv_separator;
            put_number(s, st.current);
            s += cfg_list_csv_separator;
            put_number(s, st.time);
            if (extended) {
                s += cfg_list_csv_separator;
                put_number(s, st.delay);
                s += cfg_list_csv_separator;
                put_int(s, st.mode);
                s += cfg_list_csv_separator;
                put_number(s, st.rise_slope);
                s += cfg_list_csv_separator;
                put_number(s, st.fall_slope);
                s += cfg_list_csv_separator;
            }
            s += '\n';
        }
        s += '\n';
    }
    return s;
}

bool cfg_list_csv_write(const std::string& path, const cfg_list_step_map_t& map, bool extended)
{
    if (path.empty()) {
        return false;
    }
    acq_atomic_file_t file(path);
    // Fails before any text is built when the target cannot be opened.
    if (!file.is_open()) {
        return false;
    }
    file.write(cfg_list_csv_text(map, extended));
    return file.commit();
}

bool cfg_list_csv_parse_step(const char* begin, const char* end, bool extended, cfg_list_step_t& step)
{
    // Fields go into a local copy, so the caller's step changes only when the whole line parses.
    cfg_list_step_t s;
    const char* p = field(begin, end, s.step);
    p = field(expect_comma(p, end), end, s.voltage);
    p = field(expect_comma(p, end), end, s.current);
    p = field(expect_comma(p, end), end, s.time);
    if (extended) {
        p = field(expect_comma(p, end), end, s.delay);
        p = field(expect_comma(p, end), end, s.mode);
        p = field(expect_comma(p, end), end, s.rise_slope);
        p = field(expect_comma(p, end), end, s.fall_slope);
    }
    // A single null check covers every field. For example, "1,5,2,0.5" gives step 1, 5 V, 2 A and
    // 0.5 s, while "1,5,x,0.5" fails at the current field and the caller's step is left as it was.
    if (p == nullptr) {
        return false;
    }
    step = s;
    return true;
}

bool cfg_list_csv_parse(acq_line_reader_t& reader, cfg_list_step_map_t& map, bool extended)
{
    std::string header = cfg_list_csv_header;
    if (extended) {
        header += cfg_list_csv_header_ext;
    }
    int counter = 0;
    std::size_t total = 0;
    std::string_view line;
    while (reader.next(line)) {
        // Blank lines between blocks are skipped, but a blank line the reader marked as truncated
        // falls through and is rejected.
        if (line.empty() && !reader.truncated()) {
            continue;
        }
        if (reader.truncated() || line != header) {
            return false;
        }
        // The block count is checked before any step of the new block is read.
        if (static_cast<std::size_t>(counter) >= cfg_list_csv_max_blocks) {
            return false;
        }
        std::vector<cfg_list_step_t> steps;
        bool too_many = false;
        while (reader.next(line)) {
            cfg_list_step_t st;
            if (reader.truncated() || !cfg_list_csv_parse_step(line.data(), line.data() + line.size(), extended, st)) {
                break;  // the line that ends the block is consumed
            }
            // The total counts steps across all blocks, so one block of 40000 steps plus another
            // of 30000 exceeds the limit.
            if (total >= cfg_list_csv_max_steps) {
                too_many = true;
                break;
            }
            ++total;
            steps.push_back(st);
        }
        if (too_many) {
            return false;
        }
        // emplace leaves an existing entry for that key in place, so steps already in the map win
        // over the file's block.
        map.emplace(counter, std::move(steps));
        ++counter;
    }
    // Running out of lines ends normally; false here comes only from an error reported by the
    // reader.
    return !reader.failed();
}

bool cfg_list_csv_read(const std::string& path, cfg_list_step_map_t& map, bool extended)
{
    if (path.empty()) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // Directories, devices and FIFOs are refused before any reading.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    // Until fdopen succeeds the descriptor is still ours to close; after that, fclose closes it.
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = false;
    {
        acq_line_reader_t reader(f, 4096);
        ok = cfg_list_csv_parse(reader, map, extended);
    }
    std::fclose(f);
    return ok;
}
