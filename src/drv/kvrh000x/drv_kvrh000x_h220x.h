/*
 * Declares the H220x driver, whose constructor gives drv_kvrh000x_t its one-channel model data.
 */
#pragma once

#include "drv/drv_kvrh000x.h"

class drv_kvrh000x_h220x_t : public drv_kvrh000x_t {
public:
    explicit drv_kvrh000x_h220x_t(remote_main_t* remote);
};
