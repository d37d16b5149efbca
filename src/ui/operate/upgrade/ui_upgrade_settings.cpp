/*
 * Reads the two upgrade settings from QSettings into a working copy and writes it back to the
 * caller only when both checks pass. A malformed setting therefore leaves `settings` exactly as it
 * was.
 */
#include "ui/operate/upgrade/ui_upgrade_settings.h"

#include <QSettings>
#include <QVariant>

namespace ui_upgrade_settings {

bool load(upgrade_settings_t& settings, QString& error)
{
    const QSettings store;
    upgrade_settings_t out = settings;
    // The key and the wait start from the engine's defaults, not from the caller's values, so a
    // setting that has been removed falls back to its default on the next load.
    out.key = upgrade_default_key();
    out.restart_wait_ms = upgrade_settings_t().restart_wait_ms;

    if (store.contains(key_name)) {
        const QVariant v = store.value(key_name);
        // A list (the text had a comma) or anything else than text is no key.
        if (v.type() != QVariant::String && v.type() != QVariant::ByteArray) {
            error = QString("The setting %1 must be 32 hexadecimal digits!").arg(key_name);
            return false;
        }
        // Surrounding spaces are ignored before the key is parsed.
        if (!upgrade_parse_key(v.toString().trimmed().toStdString(), out.key)) {
            error = QString("The setting %1 must be 32 hexadecimal digits!").arg(key_name);
            return false;
        }
    }
    if (store.contains(restart_wait_name)) {
        bool ok = false;
        // The value is read as text and then converted, so "1500" gives 1500 ms, while "abc", "-1"
        // and "600001" all fail the check below.
        const qlonglong ms = store.value(restart_wait_name).toString().trimmed().toLongLong(&ok);
        if (!ok || ms < 0 || ms > qlonglong(max_restart_wait_ms)) {
            error = QString("The setting %1 must be a number of milliseconds from 0 to %2!")
                        .arg(restart_wait_name)
                        .arg(max_restart_wait_ms);
            return false;
        }
        out.restart_wait_ms = std::uint32_t(ms);
    }
    // Both settings are assigned together, so a failure never leaves half of them applied.
    settings = out;
    return true;
}

}  // namespace ui_upgrade_settings
