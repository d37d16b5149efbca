/*
 * Declares a drv_kvrn000x_t subclass whose only member is a constructor taking remote_main_t.
 */
#pragma once

#include "drv/drv_kvrn000x.h"

class drv_kvrn000x_n605x_t : public drv_kvrn000x_t {
public:
    explicit drv_kvrn000x_n605x_t(remote_main_t* remote);
};
