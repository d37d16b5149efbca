// Resource names and search expressions.
#include <gtest/gtest.h>

#include "visa/visa_rsrc.h"

using namespace visa_detail;

namespace {

// One expected parse: kind, interface number, host, port and device name.
struct name_case_t {
  const char* name;
  rsrc_kind_t kind;
  std::uint16_t intf;
  const char* host;
  std::uint16_t port;
  const char* device;
};

TEST(visa_rsrc, accepts_well_formed_names) {
  const name_case_t cases[] = {
      {"TCPIP0::127.0.0.2::inst0::INSTR", rsrc_kind_t::tcpip_instr, 0, "127.0.0.2", 0, "inst0"},
      {"TCPIP::10.1.2.3::INSTR", rsrc_kind_t::tcpip_instr, 0, "10.1.2.3", 0, "inst0"},
      {"TCPIP3::psu.lab.example", rsrc_kind_t::tcpip_instr, 3, "psu.lab.example", 0, "inst0"},
      {"tcpip0::127.0.0.2::gpib0,5::instr", rsrc_kind_t::tcpip_instr, 0, "127.0.0.2", 0, "gpib0,5"},
      {"TCPIP0::[fe80::1]::inst1::INSTR", rsrc_kind_t::tcpip_instr, 0, "fe80::1", 0, "inst1"},
      {"TCPIP0::127.0.0.2::5025::SOCKET", rsrc_kind_t::tcpip_socket, 0, "127.0.0.2", 5025, ""},
      {"TCPIP1::host-a::65535::socket", rsrc_kind_t::tcpip_socket, 1, "host-a", 65535, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rsrc_t r;
    ASSERT_EQ(parse_rsrc(c.name, r), VI_SUCCESS);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.intf_num, c.intf);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    // The device is compared only for INSTR names; SOCKET cases carry an empty one.
    if (c.kind == rsrc_kind_t::tcpip_instr) {
      EXPECT_EQ(r.device, c.device);
    }
    // name keeps the text exactly as given, lower case included.
    EXPECT_EQ(r.name, c.name);
  }
}

TEST(visa_rsrc, accepts_usb_names) {
  rsrc_t r;
  ASSERT_EQ(parse_rsrc("USB0::0x1209::0x7001::KVR5X0001::INSTR", r), VI_SUCCESS);
  EXPECT_EQ(r.kind, rsrc_kind_t::usb_instr);
  EXPECT_EQ(r.vid, 0x1209);
  EXPECT_EQ(r.pid, 0x7001);
  EXPECT_EQ(r.serial, "KVR5X0001");
  // -1 when the optional USB interface number is absent.
  EXPECT_EQ(r.usb_intf, -1);
  // Decimal IDs work as well as hex: 4617 and 28673 are 0x1209 and 0x7001.
  ASSERT_EQ(parse_rsrc("usb1::4617::28673::SN-9::2::INSTR", r), VI_SUCCESS);
  EXPECT_EQ(r.intf_num, 1);
  EXPECT_EQ(r.vid, 4617);
  EXPECT_EQ(r.pid, 28673);
  EXPECT_EQ(r.usb_intf, 2);
  ASSERT_EQ(parse_rsrc("TEST0::N605X::INSTR", r), VI_SUCCESS);
  EXPECT_EQ(r.kind, rsrc_kind_t::test);
}

TEST(visa_rsrc, rejects_malformed_names) {
  const char* bad[] = {
      "",
      "::",
      "TCPIP0",
      "TCPIP0::",
      "TCPIP0::::INSTR",
      "TCPIPX::127.0.0.1::INSTR",
      "TCPIP70000::127.0.0.1::INSTR",
      "TCPIP0::127.0.0.1::0::SOCKET",
      "TCPIP0::127.0.0.1::65536::SOCKET",
      "TCPIP0::127.0.0.1::50x25::SOCKET",
      "TCPIP0::127.0.0.1::SOCKET",
      "TCPIP0::127.0.0.1::inst0::INSTR::extra",
      "TCPIP0::bad host::INSTR",
      "TCPIP0::host;rm -rf::INSTR",
      "TCPIP0::[fe80::1::INSTR",
      "TCPIP0::127.0.0.1::inst0::INSTR\n",
      "USB0::0x1209::0x7001::INSTR",
      "USB0::0xZZ::0x7001::SN::INSTR",
      "USB0::0x1209::0x10000::SN::INSTR",
      "USB0::0x1209::0x7001::SN::300::INSTR",
      "USB0::0x1209::0x7001::SN::1::2::INSTR",
      "GPIB0::5::INSTR",
      "ASRL1::INSTR",
      "TEST0",
      "TEST0::a b::INSTR",
      "\xff\xfe::INSTR",
  };
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    rsrc_t r;
    EXPECT_EQ(parse_rsrc(name, r), VI_ERROR_INV_RSRC_NAME);
  }
  rsrc_t r;
  // A 5000-character name must be refused as well.
  EXPECT_EQ(parse_rsrc(std::string(5000, 'A'), r), VI_ERROR_INV_RSRC_NAME);
}

struct expr_case_t {
  const char* expr;
  const char* name;
  bool match;
};

// Matching is case-insensitive and covers the whole name: ? is any one character, * repeats the
// item before it, + repeats it at least once, and a backslash makes the next character literal.
TEST(visa_find_expr, matches_visa_regular_expressions) {
  const expr_case_t cases[] = {
      {"(USB|TCPIP)?*INSTR", "USB0::0x1209::0x7001::KVR5X0001::INSTR", true},
      {"(USB|TCPIP)?*INSTR", "TCPIP0::127.0.0.2::inst0::INSTR", true},
      {"(USB|TCPIP)?*INSTR", "usb0::0x1209::0x7001::x::instr", true},
      {"(USB|TCPIP)?*INSTR", "TCPIP0::127.0.0.2::5025::SOCKET", false},
      {"(USB|TCPIP)?*INSTR", "GPIB0::5::INSTR", false},
      {"(USB|TCPIP)?*INSTR", "USBINSTR", true},  // "?*" is any sequence, the empty one too
      {"(USB|TCPIP)?*INSTR", "XUSB0::INSTR", false},
      {"?*INSTR", "ASRL1::INSTR", true},
      {"?*", "anything", true},
      {"*INSTR", "USB0::1::2::3::INSTR", true},
      {"USB[0-9]::?*", "USB3::x", true},
      {"USB[^0-9]::?*", "USB3::x", false},
      {"TCPIP+::?*", "TCPIPP::x", true},
      {"A.B", "A.B", true},
      {"A.B", "AxB", false},
      {"A\\*B", "A*B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " / " + c.name);
    find_expr_t fx;
    ASSERT_EQ(fx.compile(c.expr), VI_SUCCESS);
    EXPECT_EQ(fx.matches(c.name), c.match);
  }
}

TEST(visa_find_expr, pathological_expressions_and_long_names_finish) {
  // With a backtracking matcher the first two take minutes and the last one
  // overflows the stack.
  const std::string name = "TCPIP0::192.168.1.20::inst0::INSTR";
  find_expr_t nested;
  ASSERT_EQ(nested.compile("(?*)*Z"), VI_SUCCESS);
  EXPECT_FALSE(nested.matches(name));
  find_expr_t chain;
  ASSERT_EQ(chain.compile("?*?*?*?*?*?*?*?*?*?*Z"), VI_SUCCESS);
  EXPECT_FALSE(chain.matches(name));
  find_expr_t any;
  ASSERT_EQ(any.compile("?*INSTR"), VI_SUCCESS);
  // A 100000-character name must still match without deep recursion.
  EXPECT_TRUE(any.matches(std::string(100000, 'A') + "INSTR"));
}

TEST(visa_find_expr, rejects_malformed_expressions) {
  const char* bad[] = {"", "(USB", "USB)", "+USB", "[abc", "[]", "abc\\"};
  for (const char* e : bad) {
    SCOPED_TRACE(e);
    find_expr_t fx;
    EXPECT_EQ(fx.compile(e), VI_ERROR_INV_EXPR);
    // A matcher whose compile failed matches nothing.
    EXPECT_FALSE(fx.matches("USB0::1::2::3::INSTR"));
  }
}

}  // namespace
