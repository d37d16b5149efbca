#include "drv/kvrj000x/drv_kvrj000x_j310x.h"

namespace {

constexpr drv_model_data_t k_data = {
    {PLIB_CH_1, PLIB_CH_2, PLIB_CH_1, PLIB_CH_1},
    2,
    drv_kvrj000x_t::check_range_channel,
    drv_kvrj000x_t::s_voltage,  // voltage, V
    drv_kvrj000x_t::s_current,  // current, A
    drv_all_channels(drv_range_wide),  // voltage slope
    drv_all_channels(drv_range_wide),  // current slope
    0,  // command interval, ms
    true,  // list stored in the instrument
};

}  // namespace

drv_kvrj000x_j310x_t::drv_kvrj000x_j310x_t(remote_main_t* remote) : drv_kvrj000x_t(remote, k_data) {}
