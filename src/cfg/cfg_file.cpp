/*
 * Moves one instrument's settings between its settings objects and the file format. collect asks
 * the driver for capabilities and gathers the product type, Home record, list snapshot and Wave
 * settings, dropping channels the driver does not report. save and append_to pass that record,
 * with the same capabilities, to the format writer. recall reads a cfg_data element under those
 * capabilities, and apply pushes the result back, limited to the driver's channels and ranges.
 */
#include "cfg/cfg_file.h"

#include "cfg/cfg_data_home.h"
#include "cfg/cfg_data_list.h"
#include "cfg/cfg_data_wave.h"
#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"

#include <algorithm>
#include <cmath>
#include <iostream>

cfg_file_t::cfg_file_t(drv_if_t* pdrv, cfg_remote_t* premote, cfg_data_home_t* phome,
                       cfg_data_list_t* plist, cfg_data_wave_t* pwave)
    : m_pdrv(pdrv), m_premote(premote), m_phome(phome), m_plist(plist), m_pwave(pwave)
{
}

// The driver is asked on every call. Per-channel entries exist only for the channels it lists, and
// caps_of gives all-false flags for any other channel.
cfg_file_caps_t cfg_file_t::get_caps() const
{
    cfg_file_caps_t caps;
    caps.has_out_mode = m_pdrv->has_out_mode();
    caps.has_list_slope = m_pdrv->has_list_slope();
    caps.channels = m_pdrv->get_channels();
    for (plib_ch_t ch : caps.channels) {
        cfg_file_ch_caps_t& c = caps.ch[ch];
        c.sense = m_pdrv->has_sense(ch);
        c.priority = m_pdrv->has_priority(ch);
        c.output_enable = m_pdrv->has_output_enable(ch);
        c.list_enable = m_pdrv->has_list_enable(ch);
        c.list_coupling = m_pdrv->has_list_coupling(ch);
    }
    return caps;
}

cfg_file_instrument_t cfg_file_t::collect()
{
    const cfg_file_caps_t caps = get_caps();
    cfg_file_instrument_t inst;
    // The remote's model name is preferred, and the driver's model is used when the remote reports
    // none.
    inst.product_type = m_premote->get_model().empty() ? m_pdrv->get_model() : m_premote->get_model();
    inst.home = m_phome->get_record();
    // Only the instrument's own channels belong in its file.
    for (auto it = inst.home.channels.begin(); it != inst.home.channels.end();)
        it = caps.has_channel(it->first) ? std::next(it) : inst.home.channels.erase(it);

    const cfg_list_snapshot_t snap = m_plist->take_snapshot();
    // Params and steps are copied only for channels the driver lists, converting the snapshot's
    // field layout to the file's.
    for (const auto& [ch, p] : snap.param_map) {
        if (!caps.has_channel(static_cast<plib_ch_t>(ch)))
            continue;
        inst.list.params[static_cast<plib_ch_t>(ch)] = cfg_file_list_param_t{p.use_onpc, p.steps, p.cycles};
    }
    for (const auto& [ch, steps] : snap.step_map) {
        if (!caps.has_channel(static_cast<plib_ch_t>(ch)))
            continue;
        std::vector<cfg_file_list_step_t>& out = inst.list.steps[static_cast<plib_ch_t>(ch)];
        out.reserve(steps.size());
        for (const cfg_list_step_t& s : steps)
            out.push_back(cfg_file_list_step_t{s.step, s.voltage, s.current, s.time, s.delay, s.mode,
                                               s.rise_slope, s.fall_slope});
    }
    inst.wave = m_pwave->snapshot();
    return inst;
}

void cfg_file_t::append_to(pugi::xml_node root)
{
    cfg_file_append_instrument(root, collect(), get_caps());
}

bool cfg_file_t::save(const std::string& path)
{
    return cfg_file_save_instrument(path, collect(), get_caps());
}

void cfg_file_t::apply(const cfg_file_instrument_t& inst)
{
    // A set-point beyond what the model can output is no set-point: keep
    // it inside the model's range.
    cfg_home_record_t home = inst.home;
    const std::vector<plib_ch_t> chs = m_pdrv->get_channels();
    // Channels the driver does not list are dropped first, so ranges are only asked for real
    // channels.
    for (auto it = home.channels.begin(); it != home.channels.end();)
        it = std::find(chs.begin(), chs.end(), it->first) != chs.end() ? std::next(it) : home.channels.erase(it);
    for (auto& [ch, rec] : home.channels) {
        drv_range_t v, i;
        m_pdrv->get_voltage_range(ch, v);
        m_pdrv->get_current_range(ch, i);
        // Example with a range of 0 to 60: a saved 75 becomes 60 and a saved -1 becomes 0.
        rec.voltage = std::min(std::max(rec.voltage, v.min), v.max);
        rec.current = std::min(std::max(rec.current, i.min), i.max);
    }
    m_phome->set_record(home);

    // List params and steps are rebuilt field by field into one snapshot that replaces the list
    // state as a whole.
    cfg_list_snapshot_t snap;
    for (const auto& [ch, p] : inst.list.params) {
        cfg_list_param_t& q = snap.param_map[ch];
        q.use_onpc = p.use_onpc;
        q.steps = p.steps;
        q.cycles = p.cycles;
    }
    for (const auto& [ch, steps] : inst.list.steps) {
        std::vector<cfg_list_step_t>& out = snap.step_map[ch];
        out.reserve(steps.size());
        for (const cfg_file_list_step_t& s : steps) {
            cfg_list_step_t t;
            t.step = s.step;
            t.voltage = s.voltage;
            t.current = s.current;
            t.time = s.time;
            t.delay = s.delay;
            t.mode = s.mode;
            t.rise_slope = s.rise_slope;
            t.fall_slope = s.fall_slope;
            out.push_back(t);
        }
    }
    m_plist->restore_snapshot(snap);

    m_pwave->restore(inst.wave);
}

bool cfg_file_t::recall(pugi::xml_node cfg_data)
{
    const cfg_file_caps_t caps = get_caps();
    cfg_file_instrument_t inst;
    // Out mode and wave start from the current settings. read_home keeps the out mode when the
    // file's is missing or unknown. read_wave keeps colors and other channels' values that the
    // element does not carry.
    inst.home.out_mode = m_phome->get_out_mode();
    inst.wave = m_pwave->snapshot();
    cfg_file_read_instrument(cfg_data, caps, inst);
    for (plib_ch_t ch : caps.channels) {
        if (static_cast<std::size_t>(ch) >= cfg_wave_settings_t::slot_count)
            continue;
        std::cout << "volt_visable " << inst.wave.volt_visable[ch] << "\n"
                  << "volt_color " << inst.wave.volt_color[ch] << std::endl;
    }
    apply(inst);
    // Always true; a malformed element yields defaults rather than a failure.
    return true;
}
