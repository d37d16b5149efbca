#ifndef CFG_DATA_HOME_H
#define CFG_DATA_HOME_H

// Home settings of one instrument: the values the Home panel shows and the
// configuration file stores.  Every set operation stores the value first
// and then sends it; the result is true when the driver returned 0.
// GUI thread only.  Windows must not wait for the instrument: they call the
// store_* half on the GUI thread and hand the matching send_* sequence (which
// touches only the driver, never this object) to the instrument's worker.

#include "cfg/cfg_home_record.h"
#include "plib/plib.h"

#include <cstdint>

class drv_if_t;

class cfg_data_home_t {
public:
    explicit cfg_data_home_t(drv_if_t* pdrv);
    cfg_data_home_t(const cfg_data_home_t&) = delete;
    cfg_data_home_t& operator=(const cfg_data_home_t&) = delete;

    bool set_output(plib_ch_t ch, plib_switch_t sw);
    bool set_all_output(plib_switch_t sw);
    bool set_out_mode(plib_out_mode_t mode);
    // Stored always, sent only when `send`; true when not sent.  A value
    // that is not a finite number is refused (false, nothing stored).
    bool set_voltage(plib_ch_t ch, double volts, bool send);
    bool set_current(plib_ch_t ch, double amperes, bool send);
    bool set_sense(plib_ch_t ch, plib_sense_t sense);
    bool set_priority(plib_ch_t ch, plib_priority_t priority);
    bool set_output_enable(plib_ch_t ch, std::uint32_t flag);
    bool set_list_enable(plib_ch_t ch, std::uint32_t flag);
    bool set_list_coupling(plib_ch_t ch, std::uint32_t flag);

    // Store only, no driver call.  store_output recomputes output_state as
    // set_output does; store_voltage/current refuse a value that is not a
    // finite number (false, nothing stored).
    void store_output(plib_ch_t ch, plib_switch_t sw);
    void store_all_output(plib_switch_t sw);
    void store_out_mode(plib_out_mode_t mode) { m_record.out_mode = mode; }
    bool store_voltage(plib_ch_t ch, double volts);
    bool store_current(plib_ch_t ch, double amperes);
    void store_sense(plib_ch_t ch, plib_sense_t sense) { _ch(ch).sense = sense; }
    void store_priority(plib_ch_t ch, plib_priority_t priority) { _ch(ch).priority = priority; }
    void store_output_enable(plib_ch_t ch, std::uint32_t flag) { _ch(ch).output_enable = flag; }
    void store_list_enable(plib_ch_t ch, std::uint32_t flag) { _ch(ch).list_enable = flag; }
    void store_list_coupling(plib_ch_t ch, std::uint32_t flag) { _ch(ch).list_coupling = flag; }

    // The driver half of each set operation; true when the driver returned 0.
    static bool send_output(drv_if_t& drv, plib_ch_t ch, plib_switch_t sw);
    static bool send_all_output(drv_if_t& drv, plib_switch_t sw);
    static bool send_out_mode(drv_if_t& drv, plib_out_mode_t mode);
    static bool send_voltage(drv_if_t& drv, plib_ch_t ch, double volts);
    static bool send_current(drv_if_t& drv, plib_ch_t ch, double amperes);
    static bool send_sense(drv_if_t& drv, plib_ch_t ch, plib_sense_t sense);
    static bool send_priority(drv_if_t& drv, plib_ch_t ch, plib_priority_t priority);
    static bool send_output_enable(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag);
    static bool send_list_enable(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag);
    static bool send_list_coupling(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag);
    // The Home panel's "Set": voltage, the model's command interval, then
    // current.  A voltage the instrument did not take ends the sequence, so a
    // dead instrument costs one time-out, not two.
    static bool send_set_point(drv_if_t& drv, plib_ch_t ch, double volts, double amperes);

    plib_out_mode_t get_out_mode() const { return m_record.out_mode; }
    plib_switch_t get_output_state() const { return m_record.output_state; }
    // Channel getters create the channel's record with defaults.
    plib_switch_t get_output(plib_ch_t ch) { return _ch(ch).onoff; }
    plib_sense_t get_sense(plib_ch_t ch) { return _ch(ch).sense; }
    double get_voltage(plib_ch_t ch) { return _ch(ch).voltage; }
    double get_current(plib_ch_t ch) { return _ch(ch).current; }
    std::uint32_t get_output_enable(plib_ch_t ch) { return _ch(ch).output_enable; }
    std::uint32_t get_list_enable(plib_ch_t ch) { return _ch(ch).list_enable; }
    std::uint32_t get_list_coupling(plib_ch_t ch) { return _ch(ch).list_coupling; }
    plib_priority_t get_priority(plib_ch_t ch) { return _ch(ch).priority; }
    cfg_home_channel_t get_channel(plib_ch_t ch) { return _ch(ch); }

    // Some channel of the driver's list is on (false for no channels).
    bool any_output_on();
    // No channel of the driver's list is off (true for no channels).
    bool all_output_on();

    // The whole record, for the configuration file.
    const cfg_home_record_t& get_record() const { return m_record; }
    void set_record(const cfg_home_record_t& record) { m_record = record; }

private:
    cfg_home_channel_t& _ch(plib_ch_t ch) { return m_record.channels[ch]; }

    drv_if_t* m_pdrv;
    cfg_home_record_t m_record;
};

#endif
