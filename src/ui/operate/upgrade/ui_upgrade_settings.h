#pragma once
// The upgrade settings a user can change, from the program's per-user
// settings (QSettings of the application):
//   upgrade/key              32 hexadecimal digits, the upgrade files' cipher key
//   upgrade/restart_wait_ms  time the instrument needs to restart into its
//                            bootloader, 0 to 600000 ms
// Unset keys keep the engine's defaults.  They are not part of ".power" files.

#include "upgrade/upgrade.h"

#include <QString>

namespace ui_upgrade_settings {

constexpr const char* key_name = "upgrade/key";
constexpr const char* restart_wait_name = "upgrade/restart_wait_ms";
constexpr std::uint32_t max_restart_wait_ms = 600000;

// Reads both settings into `settings`.  False with a message for the user
// when one is malformed; the message never contains the key.
bool load(upgrade_settings_t& settings, QString& error);

}  // namespace ui_upgrade_settings
