/*
 * Declares the J310x driver, whose constructor gives drv_kvrj000x_t its two-channel model data.
 */
#pragma once

#include "drv/drv_kvrj000x.h"

class drv_kvrj000x_j310x_t : public drv_kvrj000x_t {
public:
    explicit drv_kvrj000x_j310x_t(remote_main_t* remote);
};
