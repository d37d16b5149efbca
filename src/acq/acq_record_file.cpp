/*
 * Writes the acquisition record file and reads it back. acq_record_header_text builds the header
 * block. acq_record_line_writer_t formats data lines into one reusable buffer that the caller
 * drains through pending and clear, and acq_record_line formats a single line through the same
 * writer. On reading, open_load_file counts the lines, feeds each line from an acq_line_reader_t
 * to acq_record_parser_t, and keeps the result by path and by identifier. A size-and-mtime stamp
 * decides when a path is read again, and slice cuts a time window out of one stored series for the
 * plot.
 */
#include "acq/acq_record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "acq/acq_slice.h"
#include "acq/acq_text.h"

namespace {

// Identity texts come from the instrument: a line end inside one would
// shift every header line after it.
std::string one_line(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

// Both marks are searched anywhere in a header line, not only at its start. titles_mark is what
// switches the parser to data, so it must match the column-title line that acq_record_header_text
// writes last.
constexpr std::string_view channels_label = "Number of channels : ";
constexpr std::string_view titles_mark = "Time,";

}  // namespace

std::string acq_record_header_text(const acq_record_header_t& header)
{
    std::string s;
    s.reserve(512);
    s += "Product type : ";
    s += one_line(header.product_info[PLIB_PRODUCT_INFO_MODEL]);
    s += "\nProduct SRLN : ";
    s += one_line(header.product_info[PLIB_PRODUCT_INFO_SERIAL]);
    s += "\nProduct Software Version : ";
    s += one_line(header.product_info[PLIB_PRODUCT_INFO_FIRMWARE]);
    s += "\nNumber of channels : ";
    s += std::to_string(header.channels.size());
    s += "\nSoftware Version : ";
    s += one_line(header.software_version);
    s += "\nFile type: CSV\nFile version: 1.0\nInterval : ";
    // If the interval does not fit in acq_fixed3_max characters, to_chars reports an error,
    // nothing is appended, and the line reads "Interval : S". With one decimal, 0.5 is written as
    // "0.5S".
    char num[acq_fixed3_max];
    auto r = std::to_chars(num, num + sizeof num, header.interval_s, std::chars_format::fixed, 1);
    if (r.ec == std::errc()) {
        s.append(num, r.ptr);
    }
    s += "S\n";
    std::tm tm{};
    const std::time_t when = header.when;
    // The buffer is prefilled so that, when localtime_r fails, the line still reads "Date : " with
    // no value.
    char date[64] = "Date : ";
    if (::localtime_r(&when, &tm) != nullptr) {
        std::strftime(date, sizeof date, "Date : %Y-%m-%d %H:%M:%S", &tm);
    }
    s += date;
    s += "\n\nTime";
    for (plib_ch_t ch : header.channels) {
        // Channel numbers are written one-based, so channel 0 gives "CH1 VOLT,CH1 CURR".
        const std::string n = std::to_string(static_cast<int>(ch) + 1);
        s += ",CH" + n + " VOLT,CH" + n + " CURR";
    }
    // With no channels, the title line becomes "Time," so it still holds titles_mark and a reader
    // still finds where the data start.
    if (header.channels.empty()) {
        s += ',';
    }
    s += '\n';
    return s;
}

std::string acq_record_line(double time_s, const double* pairs, std::size_t channel_count)
{
    // A one-off writer allocates its full buffer (256 KiB plus one line) for a single line; the
    // pending text is copied out before the writer goes away.
    acq_record_line_writer_t w(channel_count);
    w.add(time_s, pairs);
    return std::string(w.pending());
}

// m_line_max is the longest possible line: 1 + 2N numbers of at most acq_fixed3_max characters,
// each followed by a comma or the line end, plus 2 spare bytes. For N = 2 that is 5 *
// (acq_fixed3_max + 1) + 2, and has_room compares the free space against it.
acq_record_line_writer_t::acq_record_line_writer_t(std::size_t channel_count)
    : m_channels(channel_count), m_line_max((1 + 2 * channel_count) * (acq_fixed3_max + 1) + 2)
{
    m_buf.resize(256 * 1024 + m_line_max);
}

void acq_record_line_writer_t::add(double time_s, const double* pairs)
{
    // add writes straight into m_buf past m_used without checking space, so has_room must hold
    // first. pairs must hold 2N values, voltage then current for each channel.
    char* p = m_buf.data() + m_used;
    // acq_put_fixed3 returns p unchanged when a value does not fit, which leaves an empty field
    // between two commas.
    p = acq_put_fixed3(p, time_s);
    for (std::size_t i = 0; i < 2 * m_channels; ++i) {
        *p++ = ',';
        p = acq_put_fixed3(p, pairs[i]);
    }
    *p++ = '\n';
    m_used = static_cast<std::size_t>(p - m_buf.data());
}

bool acq_record_parser_t::feed_line(std::string_view line, bool truncated)
{
    // Once the data have ended, every later line is refused, which makes parse stop reading.
    if (m_done) {
        return false;
    }
    if (!m_in_data) {
        // Each header line holding the label resets the series, so only the last count read stays
        // in effect. acq_atoi takes the leading digits, so "Number of channels : 2 ch" gives N =
        // 2.
        const std::size_t pos = line.find(channels_label);
        if (pos != std::string_view::npos) {
            const int n = acq_atoi(line.substr(pos + channels_label.size()));
            m_file.channels = n;
            // An N outside 1..max_channels keeps channels = N but allocates no series. _data_line
            // then rejects every row: N = 5 needs 11 values, but at most 9 are ever read.
            const std::size_t series = n > 0 && n <= acq_loaded_file_t::max_channels ? static_cast<std::size_t>(n) : 0;
            m_file.volt.assign(series, {});
            m_file.curr.assign(series, {});
            if (series > 0 && m_reserve > 0) {
                // The reservation is capped at max_rows because _data_line never stores more. It
                // applies only if reserve_rows was called before the header line arrives.
                const std::size_t rows = std::min(m_reserve, acq_loaded_file_t::max_rows);
                m_file.time.reserve(rows);
                for (std::size_t k = 0; k < series; ++k) {
                    m_file.volt[k].reserve(rows);
                    m_file.curr[k].reserve(rows);
                }
            }
            m_file.volt_color = acq_loaded_file_t{}.volt_color;
            m_file.curr_color = acq_loaded_file_t{}.curr_color;
        }
        // The same line may both carry the channel label and start the data; the title line itself
        // is never parsed as data.
        if (line.find(titles_mark) != std::string_view::npos) {
            m_in_data = true;
        }
        return true;
    }
    // A truncated line, or one that is not a valid row, ends the data for good; rows already read
    // are kept.
    if (truncated || !_data_line(line)) {
        m_done = true;
    }
    return !m_done;
}

bool acq_record_parser_t::_data_line(std::string_view line)
{
    // Time plus voltage and current for each of max_channels channels, which is 9 values with the
    // limit of 4.
    constexpr int max_values = 2 * acq_loaded_file_t::max_channels + 1;
    double v[max_values];
    int count = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        double x = 0;
        // Leading blanks and one '+' are skipped, so " 1.5, +2" scans as two numbers. A value
        // beyond max_values is refused before it is stored, so v is never written past its end.
        const char* q = acq_scan_double(p, end, x);
        if (q == nullptr || count == max_values) {
            return false;
        }
        v[count++] = x;
        p = q;
        // A comma requires another number after it, so "1,2,3," fails; otherwise only spaces or
        // tabs may remain, so "1,2,3 x" fails.
        if (p != end && *p == ',') {
            ++p;
            continue;
        }
        while (p != end && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        if (p != end) {
            return false;
        }
        break;
    }
    const long long n = m_file.channels;
    // With N = 2, a row needs exactly 5 values: time, V1, I1, V2, I2.
    if (count != 2 * n + 1) {
        return false;
    }
    // With N = 0, lines holding a single number are accepted but nothing is stored, so the file
    // loads with no rows.
    if (n == 0) {
        return true;  // accepted, but there is no series to fill
    }
    // Reaching max_rows ends the data, just as a bad line would.
    if (m_file.time.size() >= acq_loaded_file_t::max_rows) {
        return false;
    }
    // Written as !(a >= b) so that a NaN time also clears monotonic, since every comparison with
    // NaN is false. The flag is never set back, and slice then falls back to linear scans.
    if (!m_file.time.empty() && !(v[0] >= m_file.time.back())) {
        m_file.monotonic = false;
    }
    m_file.time.push_back(v[0]);
    for (long long k = 0; k < n; ++k) {
        m_file.volt[static_cast<std::size_t>(k)].push_back(v[1 + 2 * k]);
        m_file.curr[static_cast<std::size_t>(k)].push_back(v[2 + 2 * k]);
    }
    return true;
}

void acq_record_parser_t::parse(acq_line_reader_t& reader)
{
    std::string_view line;
    while (reader.next(line)) {
        if (!feed_line(line, reader.truncated())) {
            break;
        }
    }
}

std::uint32_t acq_record_loader_t::open_load_file(const std::string& path)
{
    if (path.empty()) {
        return 0;
    }
    // The path is looked up before opening so the stamp check below can reuse the iterator;
    // m_index changes only after a successful load.
    auto it = m_index.find(path);
    // Non-blocking open, so that a FIFO cannot hang the reader; only a
    // regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    stamp_t stamp;
    stamp.size = static_cast<long long>(st.st_size);
    // The stamp is size plus mtime in nanoseconds (1 s and 5 ns give 1000000005). An unchanged
    // stamp returns the cached identifier without reading.
    stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (it != m_index.end() && m_stamps[it->second] == stamp) {
        ::close(fd);
        return it->second;
    }
    // O_NONBLOCK is cleared once the file is known to be regular, so the reads below block
    // normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // Line count first (a fast pass over what the page cache now holds): it
    // bounds the rows, so the series are sized once.
    std::size_t lines = 1;
    {
        // The count starts at 1 to cover a last line without a line end. A read error just stops
        // the count, which only affects how much is reserved.
        std::vector<char> buf(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            lines += static_cast<std::size_t>(std::count(buf.data(), buf.data() + n, '\n'));
        }
    }
    // The counting pass leaves the offset at the end, so the file is rewound before parsing. Once
    // fdopen succeeds, the FILE owns the descriptor and fclose releases it.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return 0;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return 0;
    }
    acq_record_parser_t parser;
    parser.reserve_rows(lines);
    {
        acq_line_reader_t reader(f);
        parser.parse(reader);
    }
    std::fclose(f);
    // Sized by the line count: only data that ended early (a malformed line)
    // leave room worth giving back.
    acq_loaded_file_t& loaded = parser.file();
    // Up to 4096 unused doubles are kept, which covers the header lines that the line count adds
    // to the rows.
    auto fit = [](std::vector<double>& v) {
        if (v.capacity() - v.size() > 4096) {
            v.shrink_to_fit();
        }
    };
    fit(loaded.time);
    for (auto& v : loaded.volt) {
        fit(v);
    }
    for (auto& v : loaded.curr) {
        fit(v);
    }
    // A reload keeps the path's identifier, and a new path takes the next one, so 0 stays free to
    // mean failure.
    const std::uint32_t id = it != m_index.end() ? it->second : m_next_id++;
    m_files[id] = std::move(loaded);
    m_stamps[id] = stamp;
    m_index[path] = id;
    return id;
}

const acq_loaded_file_t* acq_record_loader_t::file(std::uint32_t id) const
{
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : &it->second;
}

bool acq_record_loader_t::slice(std::uint32_t id, plib_latest_vector_msg_t& request) const
{
    const acq_loaded_file_t* f = file(id);
    if (f == nullptr) {
        return false;
    }
    const std::vector<std::vector<double>>* series = nullptr;
    // Only voltage and current are served; any other type returns false with the request
    // untouched.
    if (request.type == PLIB_SERIES_VOLTAGE) {
        series = &f->volt;
    } else if (request.type == PLIB_SERIES_CURRENT) {
        series = &f->curr;
    } else {
        return false;
    }
    const std::size_t n = f->rows();
    for (std::size_t k = 0; k < series->size(); ++k) {
        // Channels are keyed by series index. A channel missing from the request, or mapped to a
        // null vector, is skipped.
        auto out = request.vector_map.find(static_cast<plib_ch_t>(k));
        if (out == request.vector_map.end() || out->second == nullptr) {
            continue;
        }
        const std::vector<double>& values = (*series)[k];
        // Scale 1.0 because file times are in seconds, and the file's monotonic flag chooses
        // binary search or a linear scan. The result is not checked, so a channel with no sample
        // in the window keeps whatever its vector held.
        acq_slice_window(
            n, [&](std::size_t i) { return f->time[i]; }, [&](std::size_t i) { return values[i]; }, 1.0,
            request.start_time, request.end_time, f->monotonic, *out->second);
    }
    return true;
}
