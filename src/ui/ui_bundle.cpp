#include "ui/ui_bundle.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/mngr_worker.h"
#include "ui/mngr/ui_connect_mngr.h"

namespace ui_bundle {

namespace {
cfg_remote_t& remote_cfg(mngr_t* mngr) { return mngr->device()->remote(); }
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
        mngr_reaper_t::instance().dispose(ui_connect_mngr_t::instance().release_mngr(mngr, res));
    }
}

bool is_bound(const std::string& res) { return !res.empty() && ui_connect_mngr_t::instance().is_bound(res); }

bool bind(const std::string& res, mngr_t* mngr) { return ui_connect_mngr_t::instance().bind(res, mngr); }

void unbind(const std::string& res) { ui_connect_mngr_t::instance().unbind(res); }

bool save_all(const std::string& path) { return ui_connect_mngr_t::instance().save_all(path); }

remote_main_t* remote(mngr_t* mngr) { return mngr->remote(); }
drv_if_t* drv(mngr_t* mngr) { return mngr->drv(); }
acq_main_t* acq(mngr_t* mngr) { return mngr->acq(); }

void set_resource(mngr_t* mngr, const std::string& res)
{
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

void resume_acq(mngr_t* mngr) { set_acq_state(mngr, session_open(mngr) ? 1 : 0); }

void wave_connect_change(mngr_t* mngr, plib_switch_t state)
{
    mngr->device()->set_acq_state(state == PLIB_SWITCH_ON ? 1u : 0u);
}

void install_remote_notify(mngr_t* mngr, std::function<void(plib_remote_notify_t)> cb)
{
    remote(mngr)->install_notify(std::move(cb));
}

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
    const std::string model = cfg_remote_t::strip_family_prefix(cfg_remote_t::private_identify(r, session));
    r.close(session);
    return model;
}

void latest_data(mngr_t* mngr, std::map<plib_ch_t, plib_latest_data_t>& out) { acq(mngr)->get_latest(out); }

// The engine does not compute statistics yet: always invalid.
ui_channel_stats_t channel_statistics(mngr_t*, int) { return {}; }

void reset_statistics(mngr_t*) {}

}  // namespace ui_bundle
