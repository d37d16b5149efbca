#include "drv/kvrh000x/drv_kvrh000x_h220x.h"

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
    drv_all_channels(drv_range_t{0.0, 30.0}),  // voltage, V
    drv_all_channels(drv_range_t{0.0, 5.0}),  // current, A
    drv_all_channels(drv_range_wide),  // voltage slope
    drv_all_channels(drv_range_wide),  // current slope
    0,  // command interval, ms
    true,  // list stored in the instrument
};

}  // namespace

drv_kvrh000x_h220x_t::drv_kvrh000x_h220x_t(remote_main_t* remote) : drv_kvrh000x_t(remote, k_data) {}
