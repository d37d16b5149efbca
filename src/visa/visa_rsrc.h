// Internal: resource names and search expressions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "visa/visa.h"

namespace visa_detail {

enum class rsrc_kind_t { tcpip_instr, tcpip_socket, usb_instr, test };

struct rsrc_t {
  rsrc_kind_t kind = rsrc_kind_t::tcpip_instr;
  std::uint16_t intf_num = 0;
  std::string name;     // as given
  std::string host;     // TCPIP: address or host name, brackets removed
  std::uint16_t port = 0;
  std::string device;   // VXI-11 device name, "inst0" by default
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial;   // USB serial number
  int usb_intf = -1;    // USB interface number, -1: the first USB-TMC one
};

// Parses a resource name; VI_ERROR_INV_RSRC_NAME when it is malformed.
ViStatus parse_rsrc(const std::string& name, rsrc_t& out);

// VISA search expression: '?' any character, '*' any number of the
// preceding item, '+' one or more, [set] and [^set], (a|b) alternation,
// '\' escapes; case-insensitive.  VI_ERROR_INV_EXPR for a malformed one.
class find_expr_t {
 public:
  ViStatus compile(const std::string& expr);
  bool matches(const std::string& name) const;

 private:
  struct impl_t;
  std::shared_ptr<impl_t> m_impl;
};

}  // namespace visa_detail
