// A ".power" file from anywhere: load it, read every instrument for the
// capabilities of a model of each series, write what was read and read that
// again; the second reading must equal the first.
#include "cfg/cfg_file_format.h"

#include <cstdlib>

namespace {

// The instrument index modulo 3 chooses the set, so a single file exercises three different
// channel layouts and feature flags.
cfg_file_caps_t caps_for(int kind)
{
    cfg_file_caps_t c;
    switch (kind) {
    case 0:  // one channel, sense, no work mode
        c.channels = {PLIB_CH_1};
        c.ch[PLIB_CH_1].sense = true;
        break;
    case 1:  // four channels, list coupling
        c.channels = {PLIB_CH_1, PLIB_CH_2, PLIB_CH_3, PLIB_CH_4};
        c.has_out_mode = true;
        for (plib_ch_t ch : c.channels)
            c.ch[ch].list_coupling = true;
        c.ch[PLIB_CH_2].sense = true;
        break;
    default:  // three channels, priorities, flags, extended list
        c.channels = {PLIB_CH_1, PLIB_CH_2, PLIB_CH_3};
        c.has_out_mode = true;
        c.has_list_slope = true;
        for (plib_ch_t ch : c.channels)
            c.ch[ch] = cfg_file_ch_caps_t{false, true, true, true, false};
        break;
    }
    return c;
}

// Aborting turns a broken invariant into a crash that libFuzzer records.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void same(const cfg_file_instrument_t& a, const cfg_file_instrument_t& b)
{
    check(a.home.output_state == b.home.output_state && a.home.out_mode == b.home.out_mode);
    check(a.home.channels.size() == b.home.channels.size());
    for (const auto& [ch, r] : a.home.channels) {
        // The sizes were compared just above, so a channel present in a but absent in b makes at()
        // throw, which also ends the run.
        const cfg_home_channel_t& o = b.home.channels.at(ch);
        check(r.onoff == o.onoff && r.sense == o.sense && r.priority == o.priority);
        check(r.voltage == o.voltage && r.current == o.current);
        check(r.output_enable == o.output_enable && r.list_enable == o.list_enable &&
              r.list_coupling == o.list_coupling);
    }
    // List parameters are compared only by count; steps are compared field by field.
    check(a.list.params.size() == b.list.params.size() && a.list.steps.size() == b.list.steps.size());
    for (const auto& [ch, v] : a.list.steps) {
        const auto& w = b.list.steps.at(ch);
        // Also holds every channel's step list to cfg_file_max_steps.
        check(v.size() == w.size() && v.size() <= cfg_file_max_steps);
        for (std::size_t i = 0; i < v.size(); ++i)
            check(v[i].step == w[i].step && v[i].voltage == w[i].voltage && v[i].current == w[i].current &&
                  v[i].time == w[i].time && v[i].delay == w[i].delay && v[i].mode == w[i].mode &&
                  v[i].rise_slope == w[i].rise_slope && v[i].fall_slope == w[i].fall_slope);
    }
    check(a.wave.volt_color == b.wave.volt_color && a.wave.curr_color == b.wave.curr_color);
    check(a.wave.volt_visable == b.wave.volt_visable && a.wave.curr_visable == b.wave.curr_visable);
    check(a.wave.volt_div == b.wave.volt_div && a.wave.interval_time == b.wave.interval_time);
    check(a.wave.position == b.wave.position && a.wave.auto_stop_time == b.wave.auto_stop_time &&
          a.wave.auto_stop_points == b.wave.auto_stop_points && a.wave.auto_stop_mode == b.wave.auto_stop_mode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pugi::xml_document doc;
    // Input that does not load as a document is skipped, not treated as a failure.
    if (!cfg_file_load_buffer(reinterpret_cast<const char*>(data), size, doc))
        return 0;
    const auto nodes = cfg_file_instruments(doc);
    check(nodes.size() <= cfg_file_max_instruments);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Instrument 0 uses one channel, 1 uses four, 2 uses three, and 3 starts again with one.
        const cfg_file_caps_t caps = caps_for(static_cast<int>(i % 3));
        cfg_file_instrument_t first;
        cfg_file_read_instrument(nodes[i], caps, first);

        pugi::xml_document out;
        pugi::xml_node root = out.append_child("root");
        // Written under a fresh root, so the reloaded text must hold exactly this one instrument.
        cfg_file_append_instrument(root, first, caps);
        const std::string text = cfg_file_to_text(out);

        pugi::xml_document again;
        // The writer's own text must always load back.
        check(cfg_file_load_buffer(text.data(), text.size(), again));
        const auto nodes2 = cfg_file_instruments(again);
        check(nodes2.size() == 1);
        // Start from the first reading: what the writer leaves out (other
        // channels' plot settings) then stays as it was.
        cfg_file_instrument_t second = first;
        cfg_file_read_instrument(nodes2[0], caps, second);
        // Reading, writing and reading again must reach a fixed point under the same capabilities.
        same(first, second);
    }
    return 0;
}
