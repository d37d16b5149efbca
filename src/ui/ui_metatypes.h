#pragma once
// Shared enumerations carried by signals, known to Qt's meta-type system so
// they can cross threads and be inspected.

#include "plib/plib.h"

#include <QMetaType>

#include <string>

Q_DECLARE_METATYPE(plib_kvr_model_t)
Q_DECLARE_METATYPE(plib_kvr_series_t)
Q_DECLARE_METATYPE(plib_switch_t)
Q_DECLARE_METATYPE(std::string)

// Registers the types for queued connections; called once by the application.
void ui_register_metatypes();
