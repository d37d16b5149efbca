/*
 * Declares a drv_kvrm000x_t subclass whose only member is a constructor taking remote_main_t.
 */
#pragma once

#include "drv/drv_kvrm000x.h"

class drv_kvrm000x_m420x_t : public drv_kvrm000x_t {
public:
    explicit drv_kvrm000x_m420x_t(remote_main_t* remote);
};
