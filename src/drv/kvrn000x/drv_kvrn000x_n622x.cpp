#include "drv/kvrn000x/drv_kvrn000x_n622x.h"

#include "drv/drv_assert.h"

namespace {

void check_channel(plib_ch_t ch)
{
    DRV_ASSERT(ch == PLIB_CH_1);
}

constexpr drv_model_data_t k_data = {
    {PLIB_CH_1, PLIB_CH_1, PLIB_CH_1, PLIB_CH_1},
    1,
    check_channel,
    drv_all_channels(drv_range_t{0.0, 80.0}),  // voltage, V
    drv_all_channels(drv_range_t{0.0, 30.0}),  // current, A
    drv_all_channels(drv_range_t{0.1, 160.0}),  // voltage slope
    drv_all_channels(drv_range_t{0.01, 60.0}),  // current slope
    0,  // command interval, ms
    true,  // list stored in the instrument
};

}  // namespace

drv_kvrn000x_n622x_t::drv_kvrn000x_n622x_t(remote_main_t* remote) : drv_kvrn000x_t(remote, k_data) {}
