/*
 * Maps the model's series in the shared product catalogue to its starting output mode; unlisted
 * series fall back to independent.
 */
#include "cfg/cfg_home_record.h"

plib_out_mode_t cfg_home_default_out_mode(const std::string& model)
{
    switch (plib_product_catalogue_t::instance().series_of(model)) {
    case PLIB_KVR_SERIES_N000X:
        return PLIB_OUT_MODE_M_INDEPEN;
    case PLIB_KVR_SERIES_R000X:
        return PLIB_OUT_MODE_MASTER;
    default:
        return PLIB_OUT_MODE_INDEPENDENT;
    }
}
