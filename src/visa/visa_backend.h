// Internal: one open instrument session of some backend.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "visa/visa.h"

namespace visa_detail {

class backend_session_t {
 public:
  virtual ~backend_session_t() = default;
  // Both bounded by tmo_ms (VI_TMO_INFINITE waits without limit).
  virtual ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) = 0;
  virtual ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) = 0;
};

struct rsrc_t;

ViStatus open_socket(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out);
ViStatus open_vxi11(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out);
ViStatus open_usbtmc(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out);
ViStatus open_test(const rsrc_t& r, std::unique_ptr<backend_session_t>& out);
// USB-TMC interfaces currently attached, as resource names.
std::vector<std::string> find_usbtmc();

}  // namespace visa_detail
