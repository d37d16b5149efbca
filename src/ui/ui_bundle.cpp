/*
 * Implements the windows' entry points into an instrument bundle. Registry calls forward to the
 * connect manager singleton, and per-bundle queries read the bundle's device configuration,
 * driver, acquisition engine or remote service. The SCPI console calls take the session from the
 * connection record at call time and run their I/O through the driver's pacing. They return -1
 * without traffic when no session is open. identify_model opens a short session of its own and
 * closes it on every path after a successful open.
 */
#include "ui/ui_bundle.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/mngr_worker.h"
#include "ui/mngr/ui_connect_mngr.h"
#include "upgrade/upgrade_if.h"

namespace ui_bundle {

namespace {
// Every read and write of the connection record goes through this device's remote configuration.
cfg_remote_t& remote_cfg(mngr_t* mngr) { return mngr->device()->remote(); }
// As the connect waits between "*IDN?" and its reply.
constexpr int identify_idn_delay_ms = 50;
// The catalogue's name of the bootloader pseudo-model.
constexpr const char* bootloader_model = "bootloader";
}  // namespace

mngr_t* create(const std::string& model, pugi::xml_node cfg)
{
    return ui_connect_mngr_t::instance().create_mngr(model, cfg);
}

void destroy(mngr_t* mngr, const std::string& res)
{
    if (mngr != nullptr) {
        ui_connect_mngr_t::instance().destroy_mngr(mngr, res);
    }
}

void dispose(mngr_t* mngr, const std::string& res)
{
    if (mngr != nullptr) {
        // release_mngr takes the bundle out of the registry first; the reaper then receives
        // whatever it returns.
        mngr_reaper_t::instance().dispose(ui_connect_mngr_t::instance().release_mngr(mngr, res));
    }
}

// An empty resource name counts as unbound without asking the registry.
bool is_bound(const std::string& res) { return !res.empty() && ui_connect_mngr_t::instance().is_bound(res); }

bool bind(const std::string& res, mngr_t* mngr) { return ui_connect_mngr_t::instance().bind(res, mngr); }

void unbind(const std::string& res) { ui_connect_mngr_t::instance().unbind(res); }

bool save_all(const std::string& path) { return ui_connect_mngr_t::instance().save_all(path); }

remote_main_t* remote(mngr_t* mngr) { return mngr->remote(); }
drv_if_t* drv(mngr_t* mngr) { return mngr->drv(); }
acq_main_t* acq(mngr_t* mngr) { return mngr->acq(); }

void set_resource(mngr_t* mngr, const std::string& res)
{
    // This is a read-modify-write of the whole record: only the resource changes, and the session
    // fields stay as read.
    remote_connect_record_t rec = remote_cfg(mngr).get_connect_record();
    rec.resource = res;
    remote_cfg(mngr).set_connect_record(rec);
}

std::string resource(mngr_t* mngr) { return remote_cfg(mngr).get_connect_record().resource; }

bool session_open(mngr_t* mngr) { return remote_cfg(mngr).get_connect_record().session_open; }

std::uint32_t connect_change(mngr_t* mngr, plib_switch_t state) { return mngr->device()->connect_change(state); }

bool is_commander(mngr_t* mngr) { return drv(mngr)->is_commander(); }
bool is_bootloader(mngr_t* mngr) { return drv(mngr)->is_bootloader(); }
bool has_upgrade(mngr_t* mngr) { return drv(mngr)->has_upgrade(); }

int acq_state(mngr_t* mngr) { return static_cast<int>(mngr->device()->get_acq_state()); }

void set_acq_state(mngr_t* mngr, int state) { mngr->device()->set_acq_state(static_cast<std::uint32_t>(state)); }

// The state becomes 1 while the session is open and 0 otherwise, so a closed connection never
// turns acquisition on.
void resume_acq(mngr_t* mngr) { set_acq_state(mngr, session_open(mngr) ? 1 : 0); }

void wave_connect_change(mngr_t* mngr, plib_switch_t state)
{
    // ON maps to state 1; any other switch value maps to 0.
    mngr->device()->set_acq_state(state == PLIB_SWITCH_ON ? 1u : 0u);
}

void install_remote_notify(mngr_t* mngr, std::function<void(plib_remote_notify_t)> cb)
{
    // Through the configuration object, which drops notifications raised
    // while no connection is open.
    mngr->device()->install_remote_notify(std::move(cb));
}

bool take_lost_connection(mngr_t* mngr) { return mngr->device()->take_lost_connection(); }

void install_acq_notify(mngr_t* mngr, std::function<void(plib_acq_notify_t)> cb)
{
    acq(mngr)->set_notify(std::move(cb));
}

std::string identify_model(mngr_t* mngr, const std::string& res)
{
    remote_main_t& r = *remote(mngr);
    std::uint32_t session = 0;
    if (r.open(res, session) != 0) {
        return std::string();
    }
    // An instrument left in its bootloader (an upgrade that did not finish)
    // names itself only by its manufacturer; it gets a bootloader tab, from
    // which the upgrade can be run again.
    std::string idn;
    // A negative query status skips the bootloader check, and private identification then runs on
    // the same session.
    if (r.query(session, "*IDN?\n", idn, identify_idn_delay_ms) >= 0) {
        cfg_device_info_t info;
        cfg_remote_t::parse_idn_reply(idn, info);
        if (info.manufacturer == cfg_remote_t::bootloader_manufacturer) {
            r.close(session);
            return bootloader_model;
        }
    }
    const std::string model = cfg_remote_t::strip_family_prefix(cfg_remote_t::private_identify(r, session));
    r.close(session);
    return model;
}

namespace {
// The session as it is when the call runs, not when it was asked for.
bool open_session(mngr_t* mngr, std::uint32_t& session)
{
    // The record is copied once, so session and session_open come from the same snapshot. A zero
    // session counts as closed even when flagged open.
    const remote_connect_record_t rec = remote_cfg(mngr).get_connect_record();
    session = rec.session;
    return rec.session_open && rec.session != 0;
}
constexpr int closed_status = -1;
// Between a query's write and its read, as the console has always waited.
constexpr int scpi_query_delay_ms = 50;
}  // namespace

// Free text is paced like the driver's own commands: a model that loses a
// command sent too soon after the previous one loses none of the console's.
int scpi_write(mngr_t* mngr, const std::string& cmd)
{
    std::uint32_t session = 0;
    if (!open_session(mngr, session)) {
        return closed_status;
    }
    return drv(mngr)->paced([&] { return remote(mngr)->write(session, cmd); });
}

int scpi_read(mngr_t* mngr, std::string& reply)
{
    std::uint32_t session = 0;
    if (!open_session(mngr, session)) {
        return closed_status;
    }
    return drv(mngr)->paced([&] { return remote(mngr)->read(session, reply); });
}

int scpi_query(mngr_t* mngr, const std::string& cmd, std::string& reply)
{
    std::uint32_t session = 0;
    if (!open_session(mngr, session)) {
        return closed_status;
    }
    return drv(mngr)->paced([&] { return remote(mngr)->query(session, cmd, reply, scpi_query_delay_ms); });
}

int io_timeout_ms(mngr_t* mngr)
{
    std::uint32_t session = 0;
    int ms = 0;
    // A closed session and a failing time-out query both give 0, the same value as an unknown
    // time-out.
    if (!open_session(mngr, session) || remote(mngr)->get_timeout(session, ms) != 0) {
        return 0;
    }
    return ms;
}

void latest_data(mngr_t* mngr, std::map<plib_ch_t, plib_latest_data_t>& out) { acq(mngr)->get_latest(out); }

ui_channel_stats_t channel_statistics(mngr_t* mngr, int ch)
{
    std::map<plib_ch_t, acq_stats_value_t> all;
    ui_channel_stats_t out;
    // Any non-zero status from the engine leaves the returned record at its defaults, marked
    // invalid.
    if (acq(mngr)->get_statistics(all) != 0) {
        return out;
    }
    const auto it = all.find(static_cast<plib_ch_t>(ch));
    // A missing channel, or one with zero samples, stays invalid, so its zero fields are never
    // shown as readings.
    if (it == all.end() || it->second.samples == 0) {
        return out;
    }
    const acq_stats_value_t& s = it->second;
    // Only this path sets valid; min, max and mean of voltage, current and power are copied as the
    // engine reports them.
    out.valid = true;
    out.v_min = s.voltage.min;
    out.v_max = s.voltage.max;
    out.v_mean = s.voltage.mean;
    out.i_min = s.current.min;
    out.i_max = s.current.max;
    out.i_mean = s.current.mean;
    out.p_min = s.power.min;
    out.p_max = s.power.max;
    out.p_mean = s.power.mean;
    out.elapsed_s = s.elapsed_s;
    out.energy_wh = s.energy_wh;
    out.charge_ah = s.charge_ah;
    return out;
}

void reset_statistics(mngr_t* mngr) { acq(mngr)->reset_statistics(); }

upgrade_if_t* upgrade(mngr_t* mngr) { return mngr->upgrade(); }

}  // namespace ui_bundle
