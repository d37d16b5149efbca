/*
 * Keeps one instrument's wave settings and turns each recording setting or command into a
 * plib_record_parameter_set_msg_t that the acquisition engine handles synchronously, while plot
 * settings (divisions, visibility, colours, display mode) are only stored. Each recording setter
 * stores its value first and then sends it, so m_settings holds what the engine was asked for even
 * though most send results are dropped. reset() and restore() replay the recording setters so the
 * engine ends up matching m_settings. store_record_settings and send_record_settings split the
 * same work into a storing half and a sending half that reads only its argument. Engine parameters
 * (acquisition state, identity, software version) go through set_parameter/get_parameter and keep
 * no copy here.
 */
#include "cfg/cfg_data_wave.h"

#include "acq/acq_main.h"
#include "cfg/cfg_number.h"

#include <cmath>

// Passes the range's two ends to cfg_clamp; it is static so the header's inline division setters,
// the recording setters and restore all share one clamping rule.
double cfg_data_wave_t::cfg_clamp_range(double v, const cfg_range_t& r)
{
    return cfg_clamp(v, r.first, r.second);
}

// m_pacq must already be usable here, because reset() sends every recording setting to the engine
// straight away.
cfg_data_wave_t::cfg_data_wave_t(acq_main_t* pacq) : m_pacq(pacq)
{
    reset();
}

// Every recording message passes through here; the engine's return value is handed back, and only
// set_record_run and export_file look at it (0 counts as success).
int cfg_data_wave_t::_send_record(plib_record_parameter_set_msg_t& msg)
{
    return m_pacq->set_record_parameter(msg);
}

void cfg_data_wave_t::reset()
{
    // Plot settings get their defaults from this assignment alone; the recording ones are then
    // sent one by one from the separate default object d, so the engine gets them too.
    m_settings = cfg_wave_settings_t{};
    const cfg_wave_settings_t d;
    set_position(d.position);
    set_file_path(d.file_path);
    set_auto_stop_enable(d.auto_stop_enable);
    set_auto_stop_mode(d.auto_stop_mode);
    set_auto_stop_time(d.auto_stop_time);
    set_auto_stop_points(d.auto_stop_points);
    set_interval(d.interval_time);
}

void cfg_data_wave_t::set_position(std::uint32_t position)
{
    // The value is stored before the send, and the send's result is ignored, so get_position
    // reports the request even if the engine refused it.
    m_settings.position = position;
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_POSITION;
    msg.position = position;
    _send_record(msg);
}

void cfg_data_wave_t::set_file_path(const std::string& path)
{
    m_settings.file_path = path;
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_FILE_PATH;
    // The message holds only a C pointer into m_settings.file_path; the string stays alive and
    // unchanged for this synchronous call.
    msg.file_path = m_settings.file_path.c_str();
    _send_record(msg);
}

void cfg_data_wave_t::set_auto_stop_enable(bool enable)
{
    m_settings.auto_stop_enable = enable;
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_AUTO_STOP_ENABLE;
    msg.auto_stop_enable = enable;
    _send_record(msg);
}

void cfg_data_wave_t::set_auto_stop_mode(std::uint32_t mode)
{
    m_settings.auto_stop_mode = mode;
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_AUTO_STOP_MODE;
    msg.auto_stop_mode = mode;
    _send_record(msg);
}

void cfg_data_wave_t::set_auto_stop_time(double seconds)
{
    // The value is clamped and then truncated to whole seconds: for example, 12.9 inside the range
    // stores 12, and that integer is what gets sent.
    m_settings.auto_stop_time =
        static_cast<std::uint32_t>(cfg_clamp_range(seconds, cfg_wave_auto_stop_time_range));
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_AUTO_STOP_TIME;
    msg.auto_stop_time = m_settings.auto_stop_time;
    _send_record(msg);
}

void cfg_data_wave_t::set_auto_stop_points(double points)
{
    // The point count is clamped and truncated the same way: for example, 100.7 stores 100.
    m_settings.auto_stop_points =
        static_cast<std::uint32_t>(cfg_clamp_range(points, cfg_wave_auto_stop_points_range));
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_AUTO_STOP_POINTS;
    msg.auto_stop_points = m_settings.auto_stop_points;
    _send_record(msg);
}

void cfg_data_wave_t::set_interval(double seconds)
{
    // The interval stays a double, clamped but not truncated, unlike the two auto-stop limits.
    m_settings.interval_time = cfg_clamp_range(seconds, cfg_wave_interval_range);
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_INTERVAL;
    msg.interval_time = m_settings.interval_time;
    _send_record(msg);
}

// Only a zero return from the engine gives true; any other code becomes false and the code itself
// is not passed on.
bool cfg_data_wave_t::set_record_run(bool run)
{
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_RUN;
    msg.run = run;
    return _send_record(msg) == 0;
}

// The engine's result is dropped, and no stored setting changes.
void cfg_data_wave_t::clear()
{
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_CLEAR;
    _send_record(msg);
}

bool cfg_data_wave_t::export_file(const std::string& path)
{
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_EXPORT;
    // The pointer is valid only while path lives, which covers this synchronous call.
    msg.export_path = path.c_str();
    return _send_record(msg) == 0;
}

plib_record_run_state_info_t cfg_data_wave_t::get_record_run_state()
{
    plib_record_run_state_info_t info;
    m_pacq->get_record_run_state(info);
    return info;
}

// Nothing is stored here; get_acq_state asks the engine every time.
void cfg_data_wave_t::set_acq_state(std::uint32_t state)
{
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_ACQ_STATE;
    msg.acq_state = state;
    m_pacq->set_parameter(msg);
}

std::uint32_t cfg_data_wave_t::get_acq_state()
{
    // The set message type doubles as the query: the engine fills acq_state in place.
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_ACQ_STATE;
    m_pacq->get_parameter(msg);
    return msg.acq_state;
}

void cfg_data_wave_t::set_product_info(const std::string& manufacturer, const std::string& model,
                                       const std::string& serial, const std::string& version)
{
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_PRODUCT_INFO;
    msg.product_info = {manufacturer, model, serial, version};
    m_pacq->set_parameter(msg);
}

plib_product_info_t cfg_data_wave_t::get_product_info()
{
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_PRODUCT_INFO;
    m_pacq->get_parameter(msg);
    return msg.product_info;
}

void cfg_data_wave_t::set_software_version(const std::string& version)
{
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_SOFTWARE_VERSION;
    msg.software_version = version;
    m_pacq->set_parameter(msg);
}

std::string cfg_data_wave_t::get_software_version()
{
    plib_acq_parameter_set_msg_t msg;
    msg.type = PLIB_ACQ_PARAMETER_SOFTWARE_VERSION;
    m_pacq->get_parameter(msg);
    return msg.software_version;
}

// Slots below 0 or at slot_count and above are silently ignored; this only stores the value,
// nothing is sent.
void cfg_data_wave_t::set_volt_visable(int ch, bool v)
{
    if (_slot_ok(ch))
        m_settings.volt_visable[ch] = v;
}

void cfg_data_wave_t::set_curr_visable(int ch, bool v)
{
    if (_slot_ok(ch))
        m_settings.curr_visable[ch] = v;
}

void cfg_data_wave_t::set_volt_color(int ch, std::uint32_t rgb)
{
    if (_slot_ok(ch))
        m_settings.volt_color[ch] = rgb;
}

void cfg_data_wave_t::set_curr_color(int ch, std::uint32_t rgb)
{
    if (_slot_ok(ch))
        m_settings.curr_color[ch] = rgb;
}

// For an unknown slot these return false or 0 and never index the arrays.
bool cfg_data_wave_t::get_volt_visable(int ch) const { return _slot_ok(ch) && m_settings.volt_visable[ch]; }
bool cfg_data_wave_t::get_curr_visable(int ch) const { return _slot_ok(ch) && m_settings.curr_visable[ch]; }
std::uint32_t cfg_data_wave_t::get_volt_color(int ch) const { return _slot_ok(ch) ? m_settings.volt_color[ch] : 0; }
std::uint32_t cfg_data_wave_t::get_curr_color(int ch) const { return _slot_ok(ch) ? m_settings.curr_color[ch] : 0; }

// Divisions are clamped as their setters clamp them, but visibility, colours and display mode are
// copied unchecked; the recording fields go through the setters, so each is clamped and sent.
void cfg_data_wave_t::restore(const cfg_wave_settings_t& s)
{
    m_settings.volt_div = cfg_clamp_range(s.volt_div, cfg_wave_volt_div_range);
    m_settings.curr_div = cfg_clamp_range(s.curr_div, cfg_wave_curr_div_range);
    m_settings.time_div = cfg_clamp_range(s.time_div, cfg_wave_time_div_range);
    m_settings.volt_visable = s.volt_visable;
    m_settings.volt_color = s.volt_color;
    m_settings.curr_visable = s.curr_visable;
    m_settings.curr_color = s.curr_color;
    m_settings.display_mode = s.display_mode;
    set_position(s.position);
    set_file_path(s.file_path);
    set_auto_stop_enable(s.auto_stop_enable);
    set_auto_stop_mode(s.auto_stop_mode);
    set_auto_stop_time(s.auto_stop_time);
    set_auto_stop_points(s.auto_stop_points);
    set_interval(s.interval_time);
}

// Uses the same clamps and truncations as the setters (seconds 12.9 stores 12) but sends nothing;
// the returned copy can then be passed to send_record_settings.
cfg_wave_settings_t cfg_data_wave_t::store_record_settings(std::uint32_t position, const std::string& path,
                                                           bool enable, std::uint32_t mode, double seconds,
                                                           double points, double interval)
{
    m_settings.position = position;
    m_settings.file_path = path;
    m_settings.auto_stop_enable = enable;
    m_settings.auto_stop_mode = mode;
    m_settings.auto_stop_time = static_cast<std::uint32_t>(cfg_clamp_range(seconds, cfg_wave_auto_stop_time_range));
    m_settings.auto_stop_points =
        static_cast<std::uint32_t>(cfg_clamp_range(points, cfg_wave_auto_stop_points_range));
    m_settings.interval_time = cfg_clamp_range(interval, cfg_wave_interval_range);
    return m_settings;
}

void cfg_data_wave_t::send_record_settings(const cfg_wave_settings_t& s) const
{
    // One message is reused for seven sends, in the same order as reset: before each send the type
    // and its matching field are set, and every result is ignored; s must outlive the call because
    // msg holds s.file_path.c_str().
    plib_record_parameter_set_msg_t msg;
    msg.type = PLIB_RECORD_SET_POSITION;
    msg.position = s.position;
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_FILE_PATH;
    msg.file_path = s.file_path.c_str();
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_AUTO_STOP_ENABLE;
    msg.auto_stop_enable = s.auto_stop_enable;
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_AUTO_STOP_MODE;
    msg.auto_stop_mode = s.auto_stop_mode;
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_AUTO_STOP_TIME;
    msg.auto_stop_time = s.auto_stop_time;
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_AUTO_STOP_POINTS;
    msg.auto_stop_points = s.auto_stop_points;
    m_pacq->set_record_parameter(msg);
    msg.type = PLIB_RECORD_SET_INTERVAL;
    msg.interval_time = s.interval_time;
    m_pacq->set_record_parameter(msg);
}

bool cfg_data_wave_t::live_has_data() const
{
    // Only the first channel is probed; with no channels the answer is false without asking the
    // engine.
    if (m_pacq->channels().empty()) {
        return false;
    }
    // A slice replaces its output vector only when a sample lies at or
    // after the window's start; from 0 that is any sample at all.
    plib_sample_vector_t probe{{0.0, 0.0}};
    plib_latest_vector_msg_t req;
    req.vector_map[m_pacq->channels().front()] = &probe;
    req.type = PLIB_SERIES_VOLTAGE;
    req.start_time = 0;
    // The window is [0, 1e-9] seconds, so any stored sample qualifies and the slice replaces
    // probe's single sentinel pair.
    req.end_time = 1e-9;
    m_pacq->get_latest_vector(req);
    // If the size is still 1, the engine left the sentinel in place, which is read as no samples
    // yet.
    return probe.size() != 1;
}
