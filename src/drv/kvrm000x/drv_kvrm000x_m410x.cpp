#include "drv/kvrm000x/drv_kvrm000x_m410x.h"

#include "drv/drv_assert.h"

namespace {

void check_channel(plib_ch_t ch)
{
    DRV_ASSERT(ch == PLIB_CH_1 || ch == PLIB_CH_2 || ch == PLIB_CH_3 || ch == PLIB_CH_4);
}

constexpr drv_model_data_t k_data = {
    {PLIB_CH_1, PLIB_CH_2, PLIB_CH_3, PLIB_CH_4},
    4,
    check_channel,
    drv_ch_ranges_t{drv_range_t{0.0, 15.0}, drv_range_t{0.0, 12.0}, drv_range_t{0.0, 12.0}, drv_range_t{0.0, 15.0}},  // voltage, V
    drv_ch_ranges_t{drv_range_t{0.0, 1.5}, drv_range_t{0.0, 10.0}, drv_range_t{0.0, 10.0}, drv_range_t{0.0, 1.5}},  // current, A
    drv_all_channels(drv_range_wide),  // voltage slope
    drv_all_channels(drv_range_wide),  // current slope
    0,  // command interval, ms
    true,  // list stored in the instrument
};

}  // namespace

drv_kvrm000x_m410x_t::drv_kvrm000x_m410x_t(remote_main_t* remote) : drv_kvrm000x_t(remote, k_data) {}
