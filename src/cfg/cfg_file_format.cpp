/*
 * Reads and writes the XML layout of a configuration file. A root element holds a SoftwareVersion
 * and a run of cfg_data elements, each with product_type, home, list and wave children. Writers
 * emit optional elements only when the capabilities say the model has them. Readers skip channels
 * the capabilities do not list and accept a value only when it parses, otherwise keeping a default
 * or earlier value. Files are read under a size limit and written whole through
 * cfg_write_file_atomic. A truncated file loads up to its last complete instrument, while
 * appending needs a cleanly parsed file.
 */
#include "cfg/cfg_file_format.h"

#include "cfg/cfg_file_io.h"
#include "cfg/cfg_number.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// Collects pugixml's output in memory, appending each chunk in the order it is written.
struct string_writer_t : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override
    {
        out.append(static_cast<const char*>(data), size);
    }
};

std::string uint_text(std::uint64_t v, int base = 10)
{
    // 32 bytes hold any 64-bit value: at most 20 decimal or 16 hex digits. to_chars writes hex in
    // lowercase without leading zeros.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    return std::string(buf, r.ptr);
}

std::string int_text(std::int64_t v)
{
    char buf[32];
    // The longest text, the 64-bit minimum with its sign, is 20 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void add_text(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

void add_number(pugi::xml_node parent, const char* name, double v)
{
    add_text(parent, name, cfg_number_to_text(v));
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

// Readers: each returns false when the element is missing or malformed and
// then leaves `out` as it was.
bool read_text(pugi::xml_node parent, const char* name, std::string& out)
{
    const pugi::xml_node n = parent.child(name);
    if (!n)
        return false;
    out = n.child_value();
    return true;
}

bool read_double(pugi::xml_node parent, const char* name, double& out)
{
    const pugi::xml_node n = parent.child(name);
    return n && cfg_text_to_double(n.child_value(), out);
}

bool read_bool(pugi::xml_node parent, const char* name, bool& out)
{
    const pugi::xml_node n = parent.child(name);
    return n && cfg_text_to_bool(n.child_value(), out);
}

bool read_int(pugi::xml_node parent, const char* name, std::int64_t lo, std::int64_t hi,
              std::int64_t& out)
{
    const pugi::xml_node n = parent.child(name);
    std::int64_t v = 0;
    // Both bounds are inclusive. For example, a cycles text of "70000" is rejected against 65535,
    // and the caller keeps its default.
    if (!n || !cfg_text_to_int(n.child_value(), v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool read_uint32(pugi::xml_node parent, const char* name, std::uint32_t& out)
{
    const pugi::xml_node n = parent.child(name);
    std::uint64_t v = 0;
    // Values above 4294967295 are rejected rather than truncated.
    if (!n || !cfg_text_to_uint(n.child_value(), v) || v > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_color(pugi::xml_node parent, const char* name, std::uint32_t& out)
{
    const pugi::xml_node n = parent.child(name);
    std::uint64_t v = 0;
    // The same 32-bit bound applies to colors, which are parsed as hex.
    if (!n || !cfg_text_to_hex(n.child_value(), v) || v > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool channel_of(pugi::xml_node n, plib_ch_t& ch)
{
    // The channel comes from the "name" attribute and must be exactly "CH1" to "CH4". A missing
    // attribute fails the check.
    return cfg_file_text_to_ch(n.attribute("name").value(), ch);
}

// ---- writing -------------------------------------------------------------

void write_home(pugi::xml_node parent, const cfg_home_record_t& home, const cfg_file_caps_t& caps)
{
    pugi::xml_node h = parent.append_child("home");
    add_text(h, "output_state", plib_switch_to_text(home.output_state));
    // Out mode is written only for models that have one. The channels written are those of the
    // record, which collect has already limited to the model's own.
    if (caps.has_out_mode)
        add_text(h, "out_mode", plib_out_mode_to_text(home.out_mode));
    for (const auto& [ch, rec] : home.channels) {
        // A channel without a caps entry gets all-false flags, so only onoff, voltage and current
        // are written for it.
        const cfg_file_ch_caps_t cc = caps.caps_of(ch);
        pugi::xml_node c = h.append_child("channel");
        c.append_attribute("name").set_value(plib_ch_to_text(ch).c_str());
        add_text(c, "onoff", plib_switch_to_text(rec.onoff));
        if (cc.sense)
            add_text(c, "sense", plib_sense_to_text(rec.sense));
        if (cc.priority)
            add_text(c, "priority", plib_priority_to_text(rec.priority));
        add_number(c, "voltage", rec.voltage);
        add_number(c, "current", rec.current);
        // Flags held as integers are written as "true" or "false", with any non-zero value
        // counting as true.
        if (cc.output_enable)
            add_text(c, "output_enable", bool_text(rec.output_enable != 0));
        if (cc.list_enable)
            add_text(c, "list_enable", bool_text(rec.list_enable != 0));
        if (cc.list_coupling)
            add_text(c, "list_coupling", bool_text(rec.list_coupling != 0));
    }
}

void write_list(pugi::xml_node parent, const cfg_file_list_t& list, const cfg_file_caps_t& caps)
{
    pugi::xml_node l = parent.append_child("list");
    // The list_state and list_step containers are written even when they hold no channels.
    pugi::xml_node state = l.append_child("list_state");
    for (const auto& [ch, p] : list.params) {
        pugi::xml_node c = state.append_child("channel");
        c.append_attribute("name").set_value(plib_ch_to_text(ch).c_str());
        add_text(c, "use_onpc", bool_text(p.use_onpc));
        add_text(c, "steps", int_text(p.steps));
        add_text(c, "cycles", int_text(p.cycles));
    }
    pugi::xml_node steps = l.append_child("list_step");
    for (const auto& [ch, vec] : list.steps) {
        pugi::xml_node c = steps.append_child("channel");
        c.append_attribute("name").set_value(plib_ch_to_text(ch).c_str());
        for (const cfg_file_list_step_t& s : vec) {
            pugi::xml_node d = c.append_child("step_data");
            add_text(d, "step", int_text(s.step));
            add_number(d, "voltage", s.voltage);
            add_number(d, "current", s.current);
            add_number(d, "time", s.time);
            // Delay, response mode and slopes are written only for models with list slopes.
            // read_list reads them under the same condition.
            if (caps.has_list_slope) {
                add_number(d, "delay", s.delay);
                add_text(d, "response_mode",
                         plib_response_mode_to_text(static_cast<plib_response_mode_t>(s.mode)));
                add_number(d, "rise_slope", s.rise_slope);
                add_number(d, "fall_slope", s.fall_slope);
            }
        }
    }
}

void write_wave(pugi::xml_node parent, const cfg_wave_settings_t& w, const cfg_file_caps_t& caps)
{
    pugi::xml_node wv = parent.append_child("wave");
    for (plib_ch_t ch : caps.channels) {
        const auto i = static_cast<std::size_t>(ch);
        // Wave slots are fixed in number, so channels beyond them get no channel_data element.
        if (i >= cfg_wave_settings_t::slot_count)
            continue;
        pugi::xml_node c = wv.append_child("channel_data");
        // The name is the channel index plus one, so index 0 is written as "CH1", matching
        // cfg_file_text_to_ch.
        add_text(c, "channel_name", "CH" + uint_text(i + 1));
        add_text(c, "volt_visable", w.volt_visable[i] ? "1" : "0");
        // Visibility uses "1"/"0" here, unlike Home's "true"/"false". Colors are "0x" plus
        // lowercase hex, so 255 becomes "0xff".
        add_text(c, "volt_color", "0x" + uint_text(w.volt_color[i], 16));
        add_text(c, "curr_visable", w.curr_visable[i] ? "1" : "0");
        add_text(c, "curr_color", "0x" + uint_text(w.curr_color[i], 16));
    }
    pugi::xml_node g = wv.append_child("global_data");
    pugi::xml_node plot = g.append_child("plot_parameter");
    add_number(plot, "volt_div", w.volt_div);
    add_number(plot, "curr_div", w.curr_div);
    add_number(plot, "time_div", w.time_div);
    add_number(plot, "interval_time", w.interval_time);
    pugi::xml_node rec = g.append_child("record_settings");
    add_text(rec, "position", uint_text(w.position));
    add_text(rec, "file_path", w.file_path);
    add_text(rec, "auto_stop_enable", w.auto_stop_enable ? "1" : "0");
    add_text(rec, "auto_stop_mode", uint_text(w.auto_stop_mode));
    add_text(rec, "auto_stop_time", uint_text(w.auto_stop_time));
    add_text(rec, "auto_stop_points", uint_text(w.auto_stop_points));
}

// ---- reading -------------------------------------------------------------

void read_home(pugi::xml_node h, const cfg_file_caps_t& caps, cfg_home_record_t& home)
{
    // The record is reset to defaults, but the incoming out mode, seeded by the caller, survives
    // when the file has none or an unknown one.
    const plib_out_mode_t keep_mode = home.out_mode;
    home = cfg_home_record_t{};
    home.out_mode = keep_mode;

    std::string text;
    if (read_text(h, "output_state", text))
        home.output_state = plib_text_to_switch(std::string(cfg_trim(text)));
    if (caps.has_out_mode && read_text(h, "out_mode", text)) {
        const std::string t(cfg_trim(text));
        const plib_out_mode_t m = plib_text_to_out_mode(t);
        // An unknown text would silently become INDEPENDENT, which most
        // models do not offer: keep the model's mode then.
        if (plib_out_mode_to_text(m) == t)
            home.out_mode = m;
    }
    for (pugi::xml_node c = h.child("channel"); c; c = c.next_sibling("channel")) {
        plib_ch_t ch = PLIB_CH_1;
        if (!channel_of(c, ch) || !caps.has_channel(ch))
            continue;
        const cfg_file_ch_caps_t cc = caps.caps_of(ch);
        // Each channel starts from a default record, so missing values take defaults. A repeated
        // channel element replaces the earlier one.
        cfg_home_channel_t rec;
        if (read_text(c, "onoff", text))
            rec.onoff = plib_text_to_switch(std::string(cfg_trim(text)));
        if (cc.sense && read_text(c, "sense", text))
            rec.sense = plib_text_to_sense(std::string(cfg_trim(text)));
        if (cc.priority && read_text(c, "priority", text))
            rec.priority = plib_text_to_priority(std::string(cfg_trim(text)));
        // Set-points are not range-checked here; apply limits them to the model's ranges.
        read_double(c, "voltage", rec.voltage);
        read_double(c, "current", rec.current);
        bool flag = false;
        if (cc.output_enable && read_bool(c, "output_enable", flag))
            rec.output_enable = flag ? 1 : 0;
        if (cc.list_enable && read_bool(c, "list_enable", flag))
            rec.list_enable = flag ? 1 : 0;
        if (cc.list_coupling && read_bool(c, "list_coupling", flag))
            rec.list_coupling = flag ? 1 : 0;
        home.channels[ch] = rec;
    }
}

void read_list(pugi::xml_node l, const cfg_file_caps_t& caps, cfg_file_list_t& list)
{
    // The list is emptied first, so channels absent from the element end with no params and no
    // steps.
    list = cfg_file_list_t{};
    const pugi::xml_node state = l.child("list_state");
    for (pugi::xml_node c = state.child("channel"); c; c = c.next_sibling("channel")) {
        plib_ch_t ch = PLIB_CH_1;
        if (!channel_of(c, ch) || !caps.has_channel(ch))
            continue;
        cfg_file_list_param_t p;
        read_bool(c, "use_onpc", p.use_onpc);
        std::int64_t v = 0;
        // Steps must lie from 0 to cfg_file_max_steps and cycles from 0 to 65535. Other values
        // leave the defaults.
        if (read_int(c, "steps", 0, static_cast<std::int64_t>(cfg_file_max_steps), v))
            p.steps = static_cast<std::int32_t>(v);
        if (read_int(c, "cycles", 0, 65535, v))
            p.cycles = static_cast<std::int32_t>(v);
        list.params[ch] = p;
    }
    const pugi::xml_node steps = l.child("list_step");
    for (pugi::xml_node c = steps.child("channel"); c; c = c.next_sibling("channel")) {
        plib_ch_t ch = PLIB_CH_1;
        if (!channel_of(c, ch) || !caps.has_channel(ch))
            continue;
        std::vector<cfg_file_list_step_t>& vec = list.steps[ch];
        // Cleared so a repeated channel element replaces the earlier steps instead of adding to
        // them.
        vec.clear();
        // Step elements after the first cfg_file_max_steps are ignored.
        for (pugi::xml_node d = c.child("step_data"); d && vec.size() < cfg_file_max_steps;
             d = d.next_sibling("step_data")) {
            cfg_file_list_step_t s;
            std::int64_t v = 0;
            if (read_int(d, "step", std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max(), v))
                s.step = static_cast<std::int32_t>(v);
            read_double(d, "voltage", s.voltage);
            read_double(d, "current", s.current);
            read_double(d, "time", s.time);
            if (caps.has_list_slope) {
                read_double(d, "delay", s.delay);
                std::string text;
                if (read_text(d, "response_mode", text))
                    s.mode = plib_text_to_response_mode(std::string(cfg_trim(text)));
                read_double(d, "rise_slope", s.rise_slope);
                read_double(d, "fall_slope", s.fall_slope);
            }
            vec.push_back(s);
        }
    }
}

void read_wave(pugi::xml_node wv, cfg_wave_settings_t& w)
{
    for (pugi::xml_node c = wv.child("channel_data"); c; c = c.next_sibling("channel_data")) {
        plib_ch_t ch = PLIB_CH_1;
        // Wave channels are named by their trimmed channel_name text, not by an attribute, so "
        // CH2 " is accepted.
        if (!cfg_file_text_to_ch(std::string(cfg_trim(c.child("channel_name").child_value())), ch))
            continue;
        const auto i = static_cast<std::size_t>(ch);
        bool flag = false;
        // Visibility becomes false when its element is missing or does not parse. Colors keep
        // their earlier value in that case.
        w.volt_visable[i] = read_bool(c, "volt_visable", flag) && flag;
        w.curr_visable[i] = read_bool(c, "curr_visable", flag) && flag;
        read_color(c, "volt_color", w.volt_color[i]);
        read_color(c, "curr_color", w.curr_color[i]);
    }
    const pugi::xml_node g = wv.child("global_data");
    const pugi::xml_node plot = g.child("plot_parameter");
    // Plot values are zeroed first, so any that are missing read as 0.
    w.volt_div = 0;
    w.curr_div = 0;
    w.time_div = 0;
    w.interval_time = 0;
    read_double(plot, "volt_div", w.volt_div);
    read_double(plot, "curr_div", w.curr_div);
    read_double(plot, "time_div", w.time_div);
    read_double(plot, "interval_time", w.interval_time);

    const pugi::xml_node rec = g.child("record_settings");
    std::uint32_t u = 0;
    // Position and auto-stop mode accept only 0 or 1; anything else becomes 0.
    w.position = (read_uint32(rec, "position", u) && u <= 1) ? u : 0;
    w.file_path.clear();
    read_text(rec, "file_path", w.file_path);
    bool flag = false;
    w.auto_stop_enable = read_bool(rec, "auto_stop_enable", flag) && flag;
    w.auto_stop_mode = (read_uint32(rec, "auto_stop_mode", u) && u <= 1) ? u : 0;
    // Auto-stop time and points keep their earlier values when missing or out of range.
    read_uint32(rec, "auto_stop_time", w.auto_stop_time);
    read_uint32(rec, "auto_stop_points", w.auto_stop_points);
}

} // namespace

bool cfg_file_caps_t::has_channel(plib_ch_t c) const
{
    // Linear search over the driver's channel list.
    return std::find(channels.begin(), channels.end(), c) != channels.end();
}

cfg_file_ch_caps_t cfg_file_caps_t::caps_of(plib_ch_t c) const
{
    const auto it = ch.find(c);
    return it == ch.end() ? cfg_file_ch_caps_t{} : it->second;
}

bool cfg_file_text_to_ch(const std::string& text, plib_ch_t& ch)
{
    // Only the exact three-character texts "CH1" to "CH4" are accepted, mapped to indices 0 to 3.
    // "CH5", "ch1" and " CH1" are rejected, since no trimming happens here.
    if (text.size() != 3 || text[0] != 'C' || text[1] != 'H' || text[2] < '1' || text[2] > '4')
        return false;
    ch = static_cast<plib_ch_t>(text[2] - '1');
    return true;
}

std::string cfg_file_to_text(const pugi::xml_document& doc)
{
    string_writer_t w;
    // Output is indented with tabs and encoded as UTF-8.
    doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    return w.out;
}

bool cfg_file_save_document(const pugi::xml_document& doc, const std::string& path)
{
    return cfg_write_file_atomic(path, cfg_file_to_text(doc));
}

bool cfg_file_create(const std::string& path)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("root");
    add_text(root, "SoftwareVersion", cfg_file_software_version);
    return cfg_file_save_document(doc, path);
}

bool cfg_file_load(const std::string& path, pugi::xml_document& doc)
{
    // The document is reset first, so any failure leaves it empty.
    doc.reset();
    std::string data;
    if (!cfg_read_file_limited(path, cfg_file_max_bytes, data))
        return false;
    return cfg_file_load_buffer(data.data(), data.size(), doc);
}

bool cfg_file_load_buffer(const char* data, std::size_t size, pugi::xml_document& doc)
{
    doc.reset();
    if (size > cfg_file_max_bytes)
        return false;
    // Parse errors are checked only after looking for the root. A file whose root was never
    // reached is rejected, but a file cut off later still loads.
    const pugi::xml_parse_result res = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
    pugi::xml_node root = doc.child("root");
    if (!root) {
        doc.reset();
        return false;
    }
    if (!res) {
        // Cut short: the last instrument element may be incomplete, the
        // ones before it were closed before the cut.
        pugi::xml_node last = root.last_child();
        // Trailing text and comment nodes are skipped to find the last element. If it is a
        // cfg_data, it is removed as possibly incomplete. For example, a file cut inside its third
        // instrument keeps the first two.
        while (last && last.type() != pugi::node_element)
            last = last.previous_sibling();
        if (last && std::string(last.name()) == "cfg_data")
            root.remove_child(last);
    }
    return true;
}

std::vector<pugi::xml_node> cfg_file_instruments(const pugi::xml_document& doc)
{
    std::vector<pugi::xml_node> out;
    // Instruments are returned in document order, at most cfg_file_max_instruments of them.
    for (pugi::xml_node n = doc.child("root").child("cfg_data");
         n && out.size() < cfg_file_max_instruments; n = n.next_sibling("cfg_data"))
        out.push_back(n);
    return out;
}

std::string cfg_file_product_type(pugi::xml_node cfg_data)
{
    // The product type is trimmed, and empty when the element is missing.
    return std::string(cfg_trim(cfg_data.child("product_type").child_value()));
}

void cfg_file_append_instrument(pugi::xml_node root, const cfg_file_instrument_t& inst,
                                const cfg_file_caps_t& caps)
{
    pugi::xml_node d = root.append_child("cfg_data");
    add_text(d, "product_type", inst.product_type);
    write_home(d, inst.home, caps);
    write_list(d, inst.list, caps);
    write_wave(d, inst.wave, caps);
}

bool cfg_file_save_instrument(const std::string& path, const cfg_file_instrument_t& inst,
                              const cfg_file_caps_t& caps)
{
    pugi::xml_document doc;
    std::string data;
    if (!cfg_read_file_limited(path, cfg_file_max_bytes, data))
        return false;
    // Appending to a damaged file would lose what the damage hides: only a
    // cleanly parsed file is extended.
    if (!doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_declaration,
                         pugi::encoding_auto))
        return false;
    pugi::xml_node root = doc.child("root");
    if (!root)
        return false;
    // The new instrument is appended after the existing ones, and the whole document is rewritten.
    cfg_file_append_instrument(root, inst, caps);
    return cfg_file_save_document(doc, path);
}

void cfg_file_read_instrument(pugi::xml_node cfg_data, const cfg_file_caps_t& caps,
                              cfg_file_instrument_t& inst)
{
    inst.product_type = cfg_file_product_type(cfg_data);
    // A missing child element is a null node whose lookups find nothing. The readers then still
    // reset Home and list to defaults and zero the wave's plot values.
    read_home(cfg_data.child("home"), caps, inst.home);
    read_list(cfg_data.child("list"), caps, inst.list);
    read_wave(cfg_data.child("wave"), inst.wave);
}
