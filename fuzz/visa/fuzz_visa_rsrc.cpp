// Resource names come from "resource.ini" and from the user; search
// expressions from callers of viFindRsrc.  The input is used three ways:
// as a resource name, as a search expression matched against typical names,
// and as a name matched against the expressions the program itself uses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "visa/visa_rsrc.h"

using namespace visa_detail;

namespace {

const char* const k_names[] = {
    "TCPIP0::192.168.1.20::inst0::INSTR",
    "TCPIP0::127.0.0.2::5025::SOCKET",
    "TCPIP::[fe80::1%eth0]::hislip0::INSTR",
    "USB0::0x1AB1::0x0E11::DP8B000001::INSTR",
    "USB0::0x1AB1::0x0E11::DP8B000001::1::INSTR",
    "TEST0::N605X::INSTR",
    "ASRL1::INSTR",
    "",
};

const char* const k_exprs[] = {
    "?*INSTR", "?*", "TCPIP?*::INSTR", "USB?*INSTR", "(TCPIP|USB)?*", "[^A]*", "?*::[0-9]*::SOCKET", "TEST?*",
};

// Compiled once: compiling dominates the time of a run otherwise.
const std::vector<find_expr_t>& fixed_exprs() {
  static const std::vector<find_expr_t> exprs = [] {
    std::vector<find_expr_t> v;
    for (const char* e : k_exprs) {
      v.emplace_back();
      if (v.back().compile(e) != VI_SUCCESS) std::abort();
    }
    return v;
  }();
  return exprs;
}

void check_rsrc(const std::string& name, const rsrc_t& r) {
  if (r.name != name) std::abort();
  switch (r.kind) {
    case rsrc_kind_t::tcpip_socket:
      if (r.port == 0 || r.host.empty()) std::abort();
      break;
    case rsrc_kind_t::tcpip_instr:
      if (r.host.empty() || r.device.empty()) std::abort();
      break;
    case rsrc_kind_t::usb_instr:
      if (r.serial.empty() || r.usb_intf < -1 || r.usb_intf > 255) std::abort();
      break;
    case rsrc_kind_t::test:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  rsrc_t r;
  ViStatus st = parse_rsrc(text, r);
  if (st == VI_SUCCESS) {
    check_rsrc(text, r);
    // A name that parses must also match the catch-all expression "?*".
    if (!fixed_exprs()[1].matches(text)) std::abort();
  } else if (st != VI_ERROR_INV_RSRC_NAME) {
    std::abort();
  }

  find_expr_t expr;
  st = expr.compile(text);
  if (st == VI_SUCCESS) {
    for (const char* n : k_names) (void)expr.matches(n);
    (void)expr.matches(text);
  } else if (st != VI_ERROR_INV_EXPR) {
    std::abort();
  } else if (expr.matches(k_names[0])) {
    std::abort();  // a refused expression matches nothing
  }

  for (const find_expr_t& fixed : fixed_exprs()) (void)fixed.matches(text);
  return 0;
}
