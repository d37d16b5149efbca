/*
 * USB-TMC entry points with no USB bus: every open fails with VI_ERROR_RSRC_NFOUND and searches
 * find nothing.
 */
#include "visa/visa_backend.h"
#include "visa/visa_rsrc.h"

namespace visa_detail {
ViStatus open_usbtmc(const rsrc_t&, ViUInt32, std::unique_ptr<backend_session_t>&) { return VI_ERROR_RSRC_NFOUND; }
std::vector<std::string> find_usbtmc() { return {}; }
}  // namespace visa_detail
