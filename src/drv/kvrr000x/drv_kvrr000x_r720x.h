/*
 * Declares a drv_kvrr000x_t subclass whose only member is a constructor taking remote_main_t.
 */
#pragma once

#include "drv/drv_kvrr000x.h"

class drv_kvrr000x_r720x_t : public drv_kvrr000x_t {
public:
    explicit drv_kvrr000x_r720x_t(remote_main_t* remote);
};
