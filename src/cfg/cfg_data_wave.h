#ifndef CFG_DATA_WAVE_H
#define CFG_DATA_WAVE_H

// Wave settings of one instrument: plot scales, curve colours and the
// recording options, with their defaults and limits.  Every recording
// setting and command goes to the acquisition engine as a synchronous
// message.  Record files read back for the plot are kept here.
// GUI thread only.

#include "acq/acq_record_file.h"
#include "cfg/cfg_wave_settings.h"
#include "plib/plib.h"
#include "plib/plib_acq.h"

#include <cstdint>
#include <string>

class acq_main_t;

class cfg_data_wave_t {
public:
    // Runs reset(), so the engine starts with the default settings.
    explicit cfg_data_wave_t(acq_main_t* pacq);
    cfg_data_wave_t(const cfg_data_wave_t&) = delete;
    cfg_data_wave_t& operator=(const cfg_data_wave_t&) = delete;

    // Defaults back, and the recording ones sent to the engine.
    void reset();

    // Recording settings (each stored, then sent).
    void set_position(std::uint32_t position);
    void set_file_path(const std::string& path);
    void set_auto_stop_enable(bool enable);
    void set_auto_stop_mode(std::uint32_t mode);
    void set_auto_stop_time(double seconds);   // clamped, whole seconds kept
    void set_auto_stop_points(double points);  // clamped
    void set_interval(double seconds);         // clamped
    std::uint32_t get_position() const { return m_settings.position; }
    const std::string& get_file_path() const { return m_settings.file_path; }
    bool get_auto_stop_enable() const { return m_settings.auto_stop_enable; }
    std::uint32_t get_auto_stop_mode() const { return m_settings.auto_stop_mode; }
    std::uint32_t get_auto_stop_time() const { return m_settings.auto_stop_time; }
    std::uint32_t get_auto_stop_points() const { return m_settings.auto_stop_points; }
    double get_interval() const { return m_settings.interval_time; }
    cfg_range_t get_auto_stop_time_range() const { return cfg_wave_auto_stop_time_range; }
    cfg_range_t get_auto_stop_points_range() const { return cfg_wave_auto_stop_points_range; }
    cfg_range_t get_interval_range() const { return cfg_wave_interval_range; }

    // Recording commands.  The results are the engine's: a start in the
    // file-system position whose file cannot be created, and an export whose
    // file cannot be written, report false.
    bool set_record_run(bool run);
    void clear();
    bool export_file(const std::string& path);
    plib_record_run_state_info_t get_record_run_state();

    // Engine parameters.
    void set_acq_state(std::uint32_t state);
    std::uint32_t get_acq_state();
    void set_product_info(const std::string& manufacturer, const std::string& model,
                          const std::string& serial, const std::string& version);
    plib_product_info_t get_product_info();
    void set_software_version(const std::string& version);
    std::string get_software_version();

    // Plot settings: stored only; divisions clamped to their ranges.
    // Channel slots are plib_ch_t values; others are ignored (getters give
    // false / 0).
    void set_volt_div(double v) { m_settings.volt_div = cfg_clamp_range(v, cfg_wave_volt_div_range); }
    void set_curr_div(double v) { m_settings.curr_div = cfg_clamp_range(v, cfg_wave_curr_div_range); }
    void set_time_div(double v) { m_settings.time_div = cfg_clamp_range(v, cfg_wave_time_div_range); }
    double get_volt_div() const { return m_settings.volt_div; }
    double get_curr_div() const { return m_settings.curr_div; }
    double get_time_div() const { return m_settings.time_div; }
    cfg_range_t get_volt_div_range() const { return cfg_wave_volt_div_range; }
    cfg_range_t get_curr_div_range() const { return cfg_wave_curr_div_range; }
    cfg_range_t get_time_div_range() const { return cfg_wave_time_div_range; }
    void set_volt_visable(int ch, bool v);
    void set_curr_visable(int ch, bool v);
    void set_volt_color(int ch, std::uint32_t rgb);
    void set_curr_color(int ch, std::uint32_t rgb);
    bool get_volt_visable(int ch) const;
    bool get_curr_visable(int ch) const;
    std::uint32_t get_volt_color(int ch) const;
    std::uint32_t get_curr_color(int ch) const;
    void set_display_mode(plib_wave_display_mode_t mode) { m_settings.display_mode = mode; }
    plib_wave_display_mode_t get_display_mode() const { return m_settings.display_mode; }

    // All settings, for the configuration file.  Restore clamps the
    // divisions, stores the plot settings and sends the recording ones.
    cfg_wave_settings_t snapshot() const { return m_settings; }
    void restore(const cfg_wave_settings_t& settings);

    // Record files read back for the plot (0: cannot be opened).
    std::uint32_t open_load_file(const std::string& path) { return m_loader.open_load_file(path); }
    const acq_loaded_file_t* get_load_file(std::uint32_t id) const { return m_loader.file(id); }
    // A window of a loaded file: type 1 voltage, 0 current; times in
    // seconds from the first row; total_time untouched.  False for an
    // unknown file or type.
    bool get_load_file_slice(std::uint32_t id, plib_latest_vector_msg_t& request) const
    {
        return m_loader.slice(id, request);
    }

    // Recording settings stored (clamped as the setters clamp) without
    // sending them, so a window can hand the engine calls to the
    // instrument's worker; returns what was stored.
    cfg_wave_settings_t store_record_settings(std::uint32_t position, const std::string& path, bool enable,
                                              std::uint32_t mode, double seconds, double points, double interval);
    // Sends the recording settings of `s` to the engine.  Touches no stored
    // state, so it may run on the instrument's worker (as may set_record_run,
    // clear, export_file, set_product_info and set_software_version).
    void send_record_settings(const cfg_wave_settings_t& s) const;
    // True when the engine's live series hold at least one sample.
    bool live_has_data() const;

    static double cfg_clamp_range(double v, const cfg_range_t& r);

private:
    int _send_record(plib_record_parameter_set_msg_t& msg);
    bool _slot_ok(int ch) const { return ch >= 0 && ch < static_cast<int>(cfg_wave_settings_t::slot_count); }

    acq_main_t* m_pacq;
    cfg_wave_settings_t m_settings;
    acq_record_loader_t m_loader;
};

#endif
