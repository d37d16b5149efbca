/*
 * Builds the concrete driver for a model name and forwards the facade's operations to it.
 * create_driver first filters the name through the product catalogue's series, then looks it up in
 * a static name-to-factory table. The constructor requires a driver, so later calls dereference it
 * unchecked. open and close go through the remote service and store the resulting session in the
 * driver, whose own transfers read it. Apart from wait_interval and the capability helpers, each
 * method passes the driver's status straight back, 0 meaning success.
 */
#include "drv/drv_if.h"

#include <chrono>
#include <thread>

#include "drv/drv_assert.h"
#include "drv/drv_commander.h"
#include "drv/kvrh000x/drv_kvrh000x_h210x.h"
#include "drv/kvrh000x/drv_kvrh000x_h220x.h"
#include "drv/kvrj000x/drv_kvrj000x_j310c.h"
#include "drv/kvrj000x/drv_kvrj000x_j310x.h"
#include "drv/kvrm000x/drv_kvrm000x_m410x.h"
#include "drv/kvrm000x/drv_kvrm000x_m420x.h"
#include "drv/kvrm000x/drv_kvrm000x_m430x.h"
#include "drv/kvrn000x/drv_kvrn000x_n601x.h"
#include "drv/kvrn000x/drv_kvrn000x_n602x.h"
#include "drv/kvrn000x/drv_kvrn000x_n603x.h"
#include "drv/kvrn000x/drv_kvrn000x_n604x.h"
#include "drv/kvrn000x/drv_kvrn000x_n605x.h"
#include "drv/kvrn000x/drv_kvrn000x_n611x.h"
#include "drv/kvrn000x/drv_kvrn000x_n621x.h"
#include "drv/kvrn000x/drv_kvrn000x_n622x.h"
#include "drv/kvrn000x/drv_kvrn000x_n623x.h"
#include "drv/kvrn000x/drv_kvrn000x_n624x.h"
#include "drv/kvrn000x/drv_kvrn000x_n625x.h"
#include "drv/kvrn000x/drv_kvrn000x_n631x.h"
#include "drv/kvrn000x/drv_kvrn000x_n632x.h"
#include "drv/kvrn000x/drv_kvrn000x_n633x.h"
#include "drv/kvrn000x/drv_kvrn000x_n634x.h"
#include "drv/kvrn000x/drv_kvrn000x_n635x.h"
#include "drv/kvrr000x/drv_kvrr000x_r710x.h"
#include "drv/kvrr000x/drv_kvrr000x_r720x.h"
#include "drv/kvrr000x/drv_kvrr000x_r730x.h"
#include "remote/remote_main.h"

namespace {

// One instantiation per driver class gives the table a plain function pointer. It constructs that
// class from the remote pointer and returns it as the base type.
template <typename T>
std::unique_ptr<drv_kvr_base_t> make(remote_main_t* remote)
{
    return std::make_unique<T>(remote);
}

using maker_t = std::unique_ptr<drv_kvr_base_t> (*)(remote_main_t*);

// Pairs an exact model string with the factory for its driver class. The table is searched
// linearly in declaration order, and the first equal name wins.
struct entry_t {
    const char* name;
    maker_t make;
};

// Every catalogue name with its driver; variants share their base model's.
const entry_t k_drivers[] = {
    {"commander", make<drv_commander_t>},
    {"bootloader", make<drv_bootloader_t>},
    {"H210X", make<drv_kvrh000x_h210x_t>},
    {"H210X-C", make<drv_kvrh000x_h210x_t>},
    {"H220X", make<drv_kvrh000x_h220x_t>},
    {"H220X-C", make<drv_kvrh000x_h220x_t>},
    {"J310C", make<drv_kvrj000x_j310c_t>},
    {"J310X", make<drv_kvrj000x_j310x_t>},
    {"J310X-C", make<drv_kvrj000x_j310x_t>},
    {"J310X-E", make<drv_kvrj000x_j310x_t>},
    {"M410X", make<drv_kvrm000x_m410x_t>},
    {"M420X", make<drv_kvrm000x_m420x_t>},
    {"M430X", make<drv_kvrm000x_m430x_t>},
    {"N601X", make<drv_kvrn000x_n601x_t>},
    {"N602X", make<drv_kvrn000x_n602x_t>},
    {"N603X", make<drv_kvrn000x_n603x_t>},
    {"N604X", make<drv_kvrn000x_n604x_t>},
    {"N605X", make<drv_kvrn000x_n605x_t>},
    {"N611X", make<drv_kvrn000x_n611x_t>},
    {"N621X", make<drv_kvrn000x_n621x_t>},
    {"N622X", make<drv_kvrn000x_n622x_t>},
    {"N623X", make<drv_kvrn000x_n623x_t>},
    {"N624X", make<drv_kvrn000x_n624x_t>},
    {"N625X", make<drv_kvrn000x_n625x_t>},
    {"N631X", make<drv_kvrn000x_n631x_t>},
    {"N632X", make<drv_kvrn000x_n632x_t>},
    {"N633X", make<drv_kvrn000x_n633x_t>},
    {"N634X", make<drv_kvrn000x_n634x_t>},
    {"N635X", make<drv_kvrn000x_n635x_t>},
    {"R710X", make<drv_kvrr000x_r710x_t>},
    {"R720X", make<drv_kvrr000x_r720x_t>},
    {"R730X", make<drv_kvrr000x_r730x_t>},
};

}  // namespace

// The series check runs before the table lookup, so a name must pass both: the catalogue must know
// it in a series other than NONE or RESERVED, and k_drivers must list it. Matching uses
// std::string equality, case-sensitive and untrimmed, so "h210x" or "H210X " yields null. Each
// call builds a new driver, shared with no earlier one.
std::unique_ptr<drv_kvr_base_t> drv_if_t::create_driver(remote_main_t* remote,
                                                        const std::string& model)
{
    // Only names the catalogue knows, and only within their own series.
    plib_kvr_series_t series = plib_product_catalogue_t::instance().series_of(model);
    if (series == PLIB_KVR_SERIES_NONE || series == PLIB_KVR_SERIES_RESERVED)
        return nullptr;
    for (const entry_t& e : k_drivers) {
        if (model == e.name)
            return e.make(remote);
    }
    return nullptr;
}

// create_driver receives the remote parameter rather than m_remote, so member order does not
// affect it. A null driver aborts through DRV_ASSERT even in release builds, which is what lets
// every method below use m_pkvr_base without a null check.
drv_if_t::drv_if_t(remote_main_t* remote, const std::string& model)
    : m_model(model), m_pkvr_base(create_driver(remote, model)), m_remote(remote)
{
    DRV_ASSERT(m_pkvr_base != nullptr);
}

drv_if_t::~drv_if_t() = default;

// A missing remote service returns 1 without touching the driver. The session goes to the driver
// only when the remote reports 0; on failure the driver keeps whatever session it had.
int drv_if_t::open(const std::string& resource)
{
    if (!m_remote)
        return 1;
    std::uint32_t session = 0;
    int st = m_remote->open(resource, session);
    if (st == 0)
        m_pkvr_base->set_session(session);
    return st;
}

// Closes whatever session the driver holds, even 0. Only a 0 status clears it, so after a failed
// close the driver still sends on the old session.
int drv_if_t::close()
{
    if (!m_remote)
        return 1;
    int st = m_remote->close(m_pkvr_base->get_session());
    if (st == 0)
        m_pkvr_base->set_session(0);
    return st;
}

void drv_if_t::set_session(std::uint32_t session) { m_pkvr_base->set_session(session); }
std::uint32_t drv_if_t::get_session() const { return m_pkvr_base->get_session(); }

// A positive ms is slept as given; otherwise the model's interval is used, and an interval below 1
// is returned without sleeping. For example, ms 0 with interval 50 sleeps 50 and returns 50, while
// ms 0 with interval 0 returns 0 at once.
std::int32_t drv_if_t::wait_interval(std::int32_t ms) const
{
    if (ms < 1) {
        ms = m_pkvr_base->get_cmd_interval();
        if (ms < 1)
            return ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
}

int drv_if_t::paced(const std::function<int()>& transfer) { return m_pkvr_base->paced(transfer); }

// Any driver that is not a power supply counts as a commander, so the bootloader driver is a
// commander too.
bool drv_if_t::is_commander() const { return !m_pkvr_base->is_power_supply(); }

// Both conditions must hold. The pseudo commander fails on has_upgrade, and the base class answers
// true to is_power_supply, which leaves drv_bootloader_t as the shown driver that passes.
bool drv_if_t::is_bootloader() const
{
    return !m_pkvr_base->is_power_supply() && m_pkvr_base->has_upgrade();
}

// Builds the channel vector only to count it; for both pseudo models the count is 0.
std::size_t drv_if_t::get_channel_count() const { return m_pkvr_base->get_channels().size(); }

std::int32_t drv_if_t::get_cmd_interval() const { return m_pkvr_base->get_cmd_interval(); }
bool drv_if_t::has_out_mode() const { return m_pkvr_base->has_out_mode(); }
bool drv_if_t::is_power_supply() const { return m_pkvr_base->is_power_supply(); }
bool drv_if_t::has_device_list() const { return m_pkvr_base->has_device_list(); }
bool drv_if_t::has_list_slope() const { return m_pkvr_base->has_list_slope(); }
bool drv_if_t::has_list_cycles() const { return m_pkvr_base->has_list_cycles(); }
bool drv_if_t::has_upgrade() const { return m_pkvr_base->has_upgrade(); }
bool drv_if_t::has_upgrade_cfg() const { return m_pkvr_base->has_upgrade_cfg(); }
bool drv_if_t::has_sense(plib_ch_t ch) const { return m_pkvr_base->has_sense(ch); }
bool drv_if_t::has_priority(plib_ch_t ch) const { return m_pkvr_base->has_priority(ch); }
bool drv_if_t::has_output_enable(plib_ch_t ch) const { return m_pkvr_base->has_output_enable(ch); }
bool drv_if_t::has_list_enable(plib_ch_t ch) const { return m_pkvr_base->has_list_enable(ch); }
bool drv_if_t::has_list_coupling(plib_ch_t ch) const { return m_pkvr_base->has_list_coupling(ch); }
std::int32_t drv_if_t::get_upgrade_ads_version() const { return m_pkvr_base->get_upgrade_ads_version(); }
std::int32_t drv_if_t::get_upgrade_cfg_version() const { return m_pkvr_base->get_upgrade_cfg_version(); }
std::vector<plib_ch_t> drv_if_t::get_channels() const { return m_pkvr_base->get_channels(); }

// These forwarders do no channel or value checking of their own. Any validation happens in the
// concrete driver, and its status is returned unchanged.
std::uint32_t drv_if_t::set_all_output(plib_switch_t sw)
{
    return m_pkvr_base->set_all_output(sw);
}

std::uint32_t drv_if_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    return m_pkvr_base->set_output(ch, sw);
}

std::uint32_t drv_if_t::get_output(plib_ch_t ch, plib_switch_t& sw)
{
    return m_pkvr_base->get_output(ch, sw);
}

std::uint32_t drv_if_t::set_voltage(plib_ch_t ch, double volts)
{
    return m_pkvr_base->set_voltage(ch, volts);
}

std::uint32_t drv_if_t::set_current(plib_ch_t ch, double amperes)
{
    return m_pkvr_base->set_current(ch, amperes);
}

std::uint32_t drv_if_t::get_voltage(plib_ch_t ch, double& volts)
{
    return m_pkvr_base->get_voltage(ch, volts);
}

std::uint32_t drv_if_t::get_current(plib_ch_t ch, double& amperes)
{
    return m_pkvr_base->get_current(ch, amperes);
}

std::uint32_t drv_if_t::measure(plib_ch_t ch, double& volts, double& amperes, double& watts)
{
    return m_pkvr_base->measure(ch, volts, amperes, watts);
}

// The base version fills data from measure plus a timestamp even when measure fails, so check the
// returned status before trusting the values.
std::uint32_t drv_if_t::get_latest_data(plib_ch_t ch, plib_latest_data_t& data)
{
    return m_pkvr_base->get_latest_data(ch, data);
}

std::uint32_t drv_if_t::set_out_mode(plib_out_mode_t mode)
{
    return m_pkvr_base->set_out_mode(mode);
}

std::uint32_t drv_if_t::get_out_mode(plib_out_mode_t& mode)
{
    return m_pkvr_base->get_out_mode(mode);
}

std::uint32_t drv_if_t::set_sense(plib_ch_t ch, plib_sense_t sense)
{
    return m_pkvr_base->set_sense(ch, sense);
}

std::uint32_t drv_if_t::get_sense(plib_ch_t ch, plib_sense_t& sense)
{
    return m_pkvr_base->get_sense(ch, sense);
}

std::uint32_t drv_if_t::set_priority(plib_ch_t ch, plib_priority_t priority)
{
    return m_pkvr_base->set_priority(ch, priority);
}

std::uint32_t drv_if_t::get_priority(plib_ch_t ch, plib_priority_t& priority)
{
    return m_pkvr_base->get_priority(ch, priority);
}

std::uint32_t drv_if_t::set_output_enable(plib_ch_t ch, plib_switch_t sw)
{
    return m_pkvr_base->set_output_enable(ch, sw);
}

std::uint32_t drv_if_t::set_list_enable(plib_ch_t ch, plib_switch_t sw)
{
    return m_pkvr_base->set_list_enable(ch, sw);
}

std::uint32_t drv_if_t::set_list_coupling(plib_ch_t ch, plib_switch_t sw)
{
    return m_pkvr_base->set_list_coupling(ch, sw);
}

std::uint32_t drv_if_t::set_list_state(plib_ch_t ch, plib_switch_t sw)
{
    return m_pkvr_base->set_list_state(ch, sw);
}

std::uint32_t drv_if_t::get_list_state(plib_ch_t ch, plib_switch_t& sw)
{
    return m_pkvr_base->get_list_state(ch, sw);
}

std::uint32_t drv_if_t::set_list_cycles(plib_ch_t ch, std::uint16_t cycles)
{
    return m_pkvr_base->set_list_cycles(ch, cycles);
}

std::uint32_t drv_if_t::set_list_steps(plib_ch_t ch, std::uint16_t steps)
{
    return m_pkvr_base->set_list_steps(ch, steps);
}

std::uint32_t drv_if_t::set_list_step(plib_ch_t ch, const cfg_list_step_t& step)
{
    return m_pkvr_base->set_list_step(ch, step);
}

std::uint32_t drv_if_t::set_list_run_state(plib_ch_t ch, std::int32_t state)
{
    return m_pkvr_base->set_list_run_state(ch, state);
}

// Range getters are const and send nothing to the instrument. The base answers them from fixed
// limits or the model's per-channel tables.
std::uint32_t drv_if_t::get_steps_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_steps_range(ch, range);
}

std::uint32_t drv_if_t::get_cycles_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_cycles_range(ch, range);
}

std::uint32_t drv_if_t::get_time_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_time_range(ch, range);
}

std::uint32_t drv_if_t::get_delay_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_delay_range(ch, range);
}

std::uint32_t drv_if_t::get_voltage_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_voltage_range(ch, range);
}

std::uint32_t drv_if_t::get_current_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_current_range(ch, range);
}

std::uint32_t drv_if_t::get_voltage_slope_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_voltage_slope_range(ch, range);
}

std::uint32_t drv_if_t::get_current_slope_range(plib_ch_t ch, drv_range_t& range) const
{
    return m_pkvr_base->get_current_slope_range(ch, range);
}
