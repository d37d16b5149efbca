#ifndef CFG_DEVICE_H
#define CFG_DEVICE_H

// The configuration object of one instrument binding.  It owns the session
// and identity object, the Home, list and Wave settings and the
// configuration-file writer (created in that order, destroyed in reverse),
// forwards the panels' calls to them, and keeps the acquisition engine in
// step with the connection: acquisition runs exactly while a verified
// instrument is connected.  GUI thread only, except where the list data
// says otherwise.

#include "cfg/cfg_data_home.h"
#include "cfg/cfg_data_list.h"
#include "cfg/cfg_data_wave.h"
#include "cfg/cfg_file.h"
#include "cfg/cfg_remote.h"
#include "drv/drv_types.h"
#include "plib/plib.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class acq_main_t;
class drv_if_t;
class remote_main_t;

class cfg_device_t {
public:
    // Texts of the Home panel's guards.
    static constexpr const char* output_guard_text = "Please turn off output first!";
    static constexpr const char* list_guard_text = "Please stop list running first!";

    cfg_device_t(acq_main_t* pacq, drv_if_t* pdrv, remote_main_t* premote);
    ~cfg_device_t();
    cfg_device_t(const cfg_device_t&) = delete;
    cfg_device_t& operator=(const cfg_device_t&) = delete;

    // The parts, for callers that need more than the forwards below.
    cfg_remote_t& remote() { return m_remote; }
    cfg_data_home_t& home() { return m_home; }
    cfg_data_list_t& list() { return m_list; }
    cfg_data_wave_t& wave() { return m_wave; }
    cfg_file_t& file() { return m_file; }
    acq_main_t* acq() const { return m_pacq; }
    drv_if_t* drv() const { return m_pdrv; }
    remote_main_t* remote_service() const { return m_premote; }

    // ---- session and identity ----
    void set_model(const std::string& model) { m_remote.set_model(model); }
    const std::string& get_model() const { return m_remote.get_model(); }
    void set_connect_record(const remote_connect_record_t& record) { m_remote.set_connect_record(record); }
    remote_connect_record_t get_connect_record() const { return m_remote.get_connect_record(); }
    bool is_session_open() const { return m_remote.get_connect_record().session_open; }
    // Connects (ON) or disconnects (OFF) with cfg_remote_t's result codes;
    // afterwards acquisition is on exactly when the connect succeeded.
    // A disconnect first switches acquisition and PC list runs off, takes
    // the session from the driver (nothing more goes out on it, so nothing
    // counts as a failed transfer) and waits for their step in flight
    // (at most one I/O time-out); only then is the session closed.
    std::uint32_t connect_change(plib_switch_t state);

    // The "lost connection" notification of the remote service.  A
    // notification belongs to the connection open when the failure was
    // counted; one raised while no connection is open is dropped.  The
    // callback runs on the service thread; the GUI thread, when it comes
    // to act on the notification, asks take_lost_connection() whether that
    // connection is still the open one (a late notification must not close
    // the user's next connection).
    void install_remote_notify(std::function<void(plib_remote_notify_t)> cb);
    bool take_lost_connection();
    // Number of the open connection, 0 while none is open (any thread).
    std::uint64_t connection_id() const { return m_conn->open.load(); }
    cfg_device_info_t get_device_info() const { return m_remote.get_device_info(); }
    const std::string& get_manufacturer() const { return m_remote.get_manufacturer(); }
    const std::string& get_device_model() const { return m_remote.get_device_model(); }
    const std::string& get_serial_number() const { return m_remote.get_serial_number(); }
    const std::string& get_version() const { return m_remote.get_version(); }

    // ---- Home ----
    bool set_output(plib_ch_t ch, plib_switch_t sw) { return m_home.set_output(ch, sw); }
    bool set_all_output(plib_switch_t sw) { return m_home.set_all_output(sw); }
    bool set_out_mode(plib_out_mode_t mode) { return m_home.set_out_mode(mode); }
    bool set_voltage(plib_ch_t ch, double v, bool send) { return m_home.set_voltage(ch, v, send); }
    bool set_current(plib_ch_t ch, double i, bool send) { return m_home.set_current(ch, i, send); }
    bool set_sense(plib_ch_t ch, plib_sense_t s) { return m_home.set_sense(ch, s); }
    bool set_priority(plib_ch_t ch, plib_priority_t p) { return m_home.set_priority(ch, p); }
    bool set_output_enable(plib_ch_t ch, std::uint32_t f) { return m_home.set_output_enable(ch, f); }
    bool set_list_enable(plib_ch_t ch, std::uint32_t f) { return m_home.set_list_enable(ch, f); }
    bool set_list_coupling(plib_ch_t ch, std::uint32_t f) { return m_home.set_list_coupling(ch, f); }
    plib_out_mode_t get_out_mode() const { return m_home.get_out_mode(); }
    plib_switch_t get_output_state() const { return m_home.get_output_state(); }
    plib_switch_t get_output(plib_ch_t ch) { return m_home.get_output(ch); }
    plib_sense_t get_sense(plib_ch_t ch) { return m_home.get_sense(ch); }
    double get_voltage(plib_ch_t ch) { return m_home.get_voltage(ch); }
    double get_current(plib_ch_t ch) { return m_home.get_current(ch); }
    std::uint32_t get_output_enable(plib_ch_t ch) { return m_home.get_output_enable(ch); }
    std::uint32_t get_list_enable(plib_ch_t ch) { return m_home.get_list_enable(ch); }
    std::uint32_t get_list_coupling(plib_ch_t ch) { return m_home.get_list_coupling(ch); }
    plib_priority_t get_priority(plib_ch_t ch) { return m_home.get_priority(ch); }
    bool any_output_on() { return m_home.any_output_on(); }
    bool all_output_on() { return m_home.all_output_on(); }

    // Guards of the Home panel, checked only while the session is open.
    // Empty when the change may go ahead, else the text to show ("Tips").
    std::string check_output_guard();     // sense, priority, "DC Enable"
    std::string check_list_guard();       // "List Enable", "List Coupling"
    std::string check_work_mode_guard();  // output guard, then list guard

    // ---- list (the channel's Home priority is added where needed) ----
    void set_list(int ch, const std::vector<cfg_list_step_t>& steps);
    void get_list(int ch, std::vector<cfg_list_step_t>& steps);
    void set_steps(int ch, int steps) { m_list.set_steps(ch, steps); }
    int get_steps(int ch) { return m_list.get_steps(ch); }
    void set_cycles(int ch, int cycles) { m_list.set_cycles(ch, cycles); }
    int get_cycles(int ch) { return m_list.get_cycles(ch); }
    void set_onpc(int ch, bool onpc) { m_list.set_onpc(ch, onpc); }
    bool get_onpc(int ch) { return m_list.get_onpc(ch); }
    cfg_list_param_t get_list_param(int ch) { return m_list.get_list_param(ch); }
    bool is_list_running() { return m_list.is_list_running(); }
    bool download_list(int ch, const std::vector<cfg_list_step_t>& steps) { return m_list.download_list(ch, steps); }
    bool run_stop_list(int ch, const std::vector<cfg_list_step_t>& steps) { return m_list.run_stop_list(ch, steps); }
    bool pause_list(int ch) { return m_list.pause_list(ch); }
    void set_run_state_callback(std::function<void(int)> cb) { m_list.set_run_state_callback(std::move(cb)); }
    bool import_csv(const std::string& path, cfg_list_step_map_t& map) { return m_list.import_csv(path, map); }
    bool export_csv(const std::string& path, const cfg_list_step_map_t& map) { return m_list.export_csv(path, map); }

    // ---- Wave ----
    void wave_reset() { m_wave.reset(); }
    void set_record_position(std::uint32_t p) { m_wave.set_position(p); }
    void set_record_file_path(const std::string& p) { m_wave.set_file_path(p); }
    void set_auto_stop_enable(bool e) { m_wave.set_auto_stop_enable(e); }
    void set_auto_stop_mode(std::uint32_t m) { m_wave.set_auto_stop_mode(m); }
    void set_auto_stop_time(double s) { m_wave.set_auto_stop_time(s); }
    void set_auto_stop_points(double n) { m_wave.set_auto_stop_points(n); }
    void set_interval(double s) { m_wave.set_interval(s); }
    bool set_record_run(bool run) { return m_wave.set_record_run(run); }
    void clear_record() { m_wave.clear(); }
    bool export_record(const std::string& path) { return m_wave.export_file(path); }
    plib_record_run_state_info_t get_record_run_state() { return m_wave.get_record_run_state(); }
    // Identity and software version to the engine, as a recording start and
    // an export need them in the file header.
    void send_record_identity();
    void set_acq_state(std::uint32_t state) { m_wave.set_acq_state(state); }
    std::uint32_t get_acq_state() { return m_wave.get_acq_state(); }
    std::uint32_t open_load_file(const std::string& path) { return m_wave.open_load_file(path); }
    bool get_load_file_slice(std::uint32_t id, plib_latest_vector_msg_t& r) const
    {
        return m_wave.get_load_file_slice(id, r);
    }

    // ---- configuration file ----
    bool save(const std::string& path) { return m_file.save(path); }
    void append_to(pugi::xml_node root) { m_file.append_to(root); }
    bool recall(pugi::xml_node cfg_data) { return m_file.recall(cfg_data); }

private:
    struct connection_state_t {
        std::atomic<std::uint64_t> open{0};  // id of the open connection, 0: none
        std::atomic<std::uint64_t> lost{0};  // id a notification was raised for
    };

    // Disconnect, before the close: see connect_change.
    void _quiesce();

    acq_main_t* m_pacq;
    drv_if_t* m_pdrv;
    remote_main_t* m_premote;

    // Creation order; destroyed in reverse.
    cfg_remote_t m_remote;
    cfg_data_home_t m_home;
    cfg_data_list_t m_list;
    cfg_data_wave_t m_wave;
    cfg_file_t m_file;

    // Shared with the callback installed in the remote service, which may
    // run while this object goes away.
    std::shared_ptr<connection_state_t> m_conn = std::make_shared<connection_state_t>();
    std::uint64_t m_last_id = 0;
};

#endif
