#pragma once
// One list step for tests, fields in declaration order; the ones left out
// keep the struct's defaults (no delay, fast response, no slopes).

#include "drv/drv_types.h"

inline cfg_list_step_t test_list_step(int n, double v, double i, double t, double delay = 0.0, int mode = 0,
                                      double rise = 0.0, double fall = 0.0)
{
    cfg_list_step_t s;
    s.step = n;
    s.voltage = v;
    s.current = i;
    s.time = t;
    s.delay = delay;
    s.mode = mode;
    s.rise_slope = rise;
    s.fall_slope = fall;
    return s;
}
