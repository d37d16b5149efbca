#pragma once
// The windows' one door to an instrument bundle and the bundle registry.
// Windows call these and show what comes back; they hold no instrument logic.

#include "plib/plib.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class mngr_t;
class remote_main_t;
class drv_if_t;
class acq_main_t;
class upgrade_if_t;

namespace ui_bundle {

mngr_t* create(const std::string& model, pugi::xml_node cfg);
void destroy(mngr_t* mngr, const std::string& res);
// Takes the bundle out of the registry at once and destroys it off the GUI
// thread, so a stalled instrument cannot hold up a closing tab.
void dispose(mngr_t* mngr, const std::string& res);
bool is_bound(const std::string& res);
bool bind(const std::string& res, mngr_t* mngr);
void unbind(const std::string& res);
// Writes every instrument tab's configuration; false when the file could not
// be written.
bool save_all(const std::string& path);

remote_main_t* remote(mngr_t* mngr);
drv_if_t* drv(mngr_t* mngr);
acq_main_t* acq(mngr_t* mngr);

// Puts the resource name into the bundle's connection record.
void set_resource(mngr_t* mngr, const std::string& res);
std::string resource(mngr_t* mngr);
bool session_open(mngr_t* mngr);
// Connect (ON) or disconnect (OFF); the configuration layer's result code.
std::uint32_t connect_change(mngr_t* mngr, plib_switch_t state);

bool is_commander(mngr_t* mngr);
bool is_bootloader(mngr_t* mngr);
bool has_upgrade(mngr_t* mngr);

int acq_state(mngr_t* mngr);
void set_acq_state(mngr_t* mngr, int state);
// Acquisition back on, but only while the session is open.
void resume_acq(mngr_t* mngr);
// The wave settings follow the connection state.
void wave_connect_change(mngr_t* mngr, plib_switch_t state);

void install_remote_notify(mngr_t* mngr, std::function<void(plib_remote_notify_t)> cb);
// GUI thread, acting on a lost-connection notification: true when the
// connection it was raised on is still the open one.
bool take_lost_connection(mngr_t* mngr);
void install_acq_notify(mngr_t* mngr, std::function<void(plib_acq_notify_t)> cb);

// Opens the resource through the bundle's remote service, asks its private
// identification and closes it again. Returns the model name without its
// family prefix, "bootloader" for an instrument in its bootloader, empty
// when the resource could not be opened or named none.
std::string identify_model(mngr_t* mngr, const std::string& res);

// Free SCPI text to the instrument's open connection, for the console; run
// on the bundle's worker.  VISA status, 0 on success; a closed connection is
// a failure without traffic.
int scpi_write(mngr_t* mngr, const std::string& cmd);
int scpi_read(mngr_t* mngr, std::string& reply);
int scpi_query(mngr_t* mngr, const std::string& cmd, std::string& reply);
// The connection's I/O time-out in milliseconds, 0 when unknown.
int io_timeout_ms(mngr_t* mngr);

// Latest measurement of every channel; never touches the wire.
void latest_data(mngr_t* mngr, std::map<plib_ch_t, plib_latest_data_t>& out);

// Per-channel statistics since connect or the last reset, read with the
// latest data.  Invalid until the engine has any.
struct ui_channel_stats_t {
    bool valid = false;
    double v_min = 0, v_max = 0, v_mean = 0;
    double i_min = 0, i_max = 0, i_mean = 0;
    double p_min = 0, p_max = 0, p_mean = 0;
    double elapsed_s = 0;
    double energy_wh = 0;
    double charge_ah = 0;
};
ui_channel_stats_t channel_statistics(mngr_t* mngr, int ch);
void reset_statistics(mngr_t* mngr);

// The bundle's firmware upgrade interface; its runs belong on the Upgrade
// page's own thread.
upgrade_if_t* upgrade(mngr_t* mngr);

}  // namespace ui_bundle
