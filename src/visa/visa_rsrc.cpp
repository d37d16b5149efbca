/*
 * Parses VISA resource names into rsrc_t and compiles find expressions into regular expressions.
 * parse_rsrc checks length and printable ASCII, splits at "::" with a bracketed IPv6 address kept
 * whole, and picks the form by the first token: TEST, TCPIP (INSTR or SOCKET) or USB, each with an
 * optional interface number. find_expr_t::compile translates a VISA pattern once into a
 * case-insensitive ECMAScript expression, and matches then tests whole names against it.
 */
#include "visa/visa_rsrc.h"

#include <cctype>
#include <charconv>
#include <regex>
#include <vector>

namespace visa_detail {

namespace {

constexpr std::size_t max_name_len = 1024;

// Whole-string equality ignoring ASCII case: "instr" equals "INSTR", but "INSTR0" does not.
bool iequals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// "TCPIP", "TCPIP0", "tcpip12" -> number; false when not this prefix.
bool prefix_num(const std::string& tok, const char* prefix, std::uint16_t& num) {
  // Only the token is upper-cased, so the prefix must be given in upper case. Examples: "tcpip12"
  // gives 12, "TCPIPx" and "TCPIP70000" fail.
  std::size_t n = std::char_traits<char>::length(prefix);
  if (tok.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(tok[i])) != prefix[i]) return false;
  }
  if (tok.size() == n) {
    num = 0;
    return true;
  }
  for (std::size_t i = n; i < tok.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(tok[i]))) return false;
  }
  unsigned v = 0;
  auto r = std::from_chars(tok.data() + n, tok.data() + tok.size(), v);
  if (r.ec != std::errc() || v > 0xFFFF) return false;
  num = static_cast<std::uint16_t>(v);
  return true;
}

// One to 255 printable characters, excluding space and ':'.
bool plain_token(const std::string& t) {
  if (t.empty() || t.size() > 255) return false;
  for (unsigned char c : t) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// Decimal or "0x" hexadecimal, whole token consumed. "0x0957" gives 2391; a bare "0x" takes the
// decimal path, where parsing stops at 'x', and fails.
bool parse_u16(const std::string& t, std::uint16_t& out, bool allow_zero) {
  unsigned v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    b += 2;
    base = 16;
  }
  if (b == e) return false;
  auto r = std::from_chars(b, e, v, base);
  if (r.ec != std::errc() || r.ptr != e || v > 0xFFFF || (!allow_zero && v == 0)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool parse_decimal_u16(const std::string& t, std::uint16_t& out, bool allow_zero) {
  // Digits only and at most five, so no hexadecimal; "65536" passes here but fails the range check
  // in parse_u16.
  if (t.empty() || t.size() > 5) return false;
  for (unsigned char c : t) {
    if (!std::isdigit(c)) return false;
  }
  return parse_u16(t, out, allow_zero);
}

// Splits at "::", keeping a bracketed IPv6 address in one piece.
bool split(const std::string& s, std::vector<std::string>& out) {
  std::size_t pos = 0;
  while (true) {
    std::size_t end;
    // Example: "TCPIP::[fe80::1]::INSTR" gives "TCPIP", "[fe80::1]", "INSTR"; a ']' followed by
    // anything but the end or "::" fails, and "A::" yields a trailing empty token.
    if (pos < s.size() && s[pos] == '[') {
      std::size_t close = s.find(']', pos);
      if (close == std::string::npos) return false;
      end = close + 1;
      if (end != s.size() && s.compare(end, 2, "::") != 0) return false;
    } else {
      end = s.find("::", pos);
      if (end == std::string::npos) end = s.size();
    }
    out.push_back(s.substr(pos, end - pos));
    if (end == s.size()) return true;
    pos = end + 2;
  }
}

bool valid_host(std::string& h) {
  // Strips the brackets in place, so the caller's host holds the bare address; '%' lets a zone
  // suffix through, and "[]" is too short and fails the plain check.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
    for (unsigned char c : h) {
      if (!std::isxdigit(c) && c != ':' && c != '.' && c != '%') return false;
    }
    return !h.empty();
  }
  if (h.empty() || h.size() > 253) return false;
  for (unsigned char c : h) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

ViStatus parse_rsrc(const std::string& name, rsrc_t& out) {
  if (name.empty() || name.size() > max_name_len) return VI_ERROR_INV_RSRC_NAME;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F) return VI_ERROR_INV_RSRC_NAME;
  }
  std::vector<std::string> t;
  if (!split(name, t)) return VI_ERROR_INV_RSRC_NAME;
  rsrc_t r;
  r.name = name;

  // Exact upper-case "TEST" at the start, while prefix_num ignores case; "test0::x" falls through
  // to the other forms and is rejected.
  if (name.compare(0, 4, "TEST") == 0) {
    if (!prefix_num(t[0], "TEST", r.intf_num) || t.size() < 2) return VI_ERROR_INV_RSRC_NAME;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (!plain_token(t[i])) return VI_ERROR_INV_RSRC_NAME;
    }
    r.kind = rsrc_kind_t::test;
    out = r;
    return VI_SUCCESS;
  }

  if (prefix_num(t[0], "TCPIP", r.intf_num)) {
    if (t.size() < 2 || t.size() > 4) return VI_ERROR_INV_RSRC_NAME;
    r.host = t[1];
    if (!valid_host(r.host)) return VI_ERROR_INV_RSRC_NAME;
    if (t.size() == 4 && iequals(t[3], "SOCKET")) {
      if (!parse_decimal_u16(t[2], r.port, false)) return VI_ERROR_INV_RSRC_NAME;
      r.kind = rsrc_kind_t::tcpip_socket;
      out = r;
      return VI_SUCCESS;
    }
    std::size_t n = t.size();
    // After dropping a final INSTR, four tokens remain only for a shape like "TCPIP::h::a::b",
    // which is rejected; "TCPIP::h::INSTR" leaves the device at inst0.
    if (n >= 3 && iequals(t[n - 1], "INSTR")) --n;
    if (n == 4) return VI_ERROR_INV_RSRC_NAME;
    r.device = "inst0";
    if (n == 3) {
      // A device literally named SOCKET is refused, so "TCPIP::h::SOCKET" without a port cannot
      // pass as INSTR.
      if (!plain_token(t[2]) || iequals(t[2], "SOCKET")) return VI_ERROR_INV_RSRC_NAME;
      r.device = t[2];
    }
    r.kind = rsrc_kind_t::tcpip_instr;
    out = r;
    return VI_SUCCESS;
  }

  // USB[n]::vid::pid::serial, optionally ::interface, optionally ::INSTR. Example:
  // "USB0::0x0957::0x1755::MY123::INSTR" trims to four tokens.
  if (prefix_num(t[0], "USB", r.intf_num)) {
    std::size_t n = t.size();
    if (n >= 5 && iequals(t[n - 1], "INSTR")) --n;
    if (n != 4 && n != 5) return VI_ERROR_INV_RSRC_NAME;
    if (!parse_u16(t[1], r.vid, true) || !parse_u16(t[2], r.pid, true)) return VI_ERROR_INV_RSRC_NAME;
    // INSTR is trimmed only from five or more tokens, so "USB::1::2::INSTR" arrives with INSTR as
    // serial and is refused here.
    if (!plain_token(t[3]) || iequals(t[3], "INSTR")) return VI_ERROR_INV_RSRC_NAME;
    r.serial = t[3];
    if (n == 5) {
      std::uint16_t intf = 0;
      // Decimal interface number, 0 to 255.
      if (!parse_decimal_u16(t[4], intf, true) || intf > 255) return VI_ERROR_INV_RSRC_NAME;
      r.usb_intf = intf;
    }
    r.kind = rsrc_kind_t::usb_instr;
    out = r;
    return VI_SUCCESS;
  }
  return VI_ERROR_INV_RSRC_NAME;
}

struct find_expr_t::impl_t {
  std::regex re;
};

ViStatus find_expr_t::compile(const std::string& expr) {
  if (expr.empty() || expr.size() > 256) return VI_ERROR_INV_EXPR;
  // Translate into an ECMAScript expression; everything that is not one of
  // the VISA operators matches itself.
  std::string out;
  bool can_repeat = false;  // is there an item before a '*' or '+'?
  int depth = 0;
  for (std::size_t i = 0; i < expr.size(); ++i) {
    char c = expr[i];
    switch (c) {
      case '?':
        // "[^]" is ECMAScript for any one character, newline included.
        out += "[^]";
        can_repeat = true;
        break;
      case '*':
      case '+':
        // A repeat after an item applies to it; then can_repeat is cleared, so in "?**" the second
        // '*' becomes "[^]*". A '+' with nothing before is an error. Example: "?*INSTR" gives
        // "[^]*INSTR".
        if (can_repeat) {
          out += c;
        } else if (c == '*') {
          out += "[^]*";  // a leading '*' means any sequence
        } else {
          return VI_ERROR_INV_EXPR;
        }
        can_repeat = false;
        break;
      case '(':
        ++depth;
        // Non-capturing group; depth catches an unmatched ')' at once and an unclosed '(' after
        // the loop.
        out += "(?:";
        can_repeat = false;
        break;
      case ')':
        if (--depth < 0) return VI_ERROR_INV_EXPR;
        out += ')';
        can_repeat = true;
        break;
      case '|':
        out += '|';
        can_repeat = false;
        break;
      case '[': {
        std::size_t close = expr.find(']', i + 1);
        // A class needs at least one character and ends at the first ']', so ']' cannot be a
        // member; '\\', '[' and '^' inside are escaped to stay literal.
        if (close == std::string::npos || close == i + 1) return VI_ERROR_INV_EXPR;
        out += '[';
        std::size_t j = i + 1;
        if (expr[j] == '^') {
          out += '^';
          ++j;
        }
        for (; j < close; ++j) {
          char k = expr[j];
          if (k == '\\' || k == '[' || k == '^') out += '\\';
          out += k;
        }
        out += ']';
        i = close;
        can_repeat = true;
        break;
      }
      case '\\':
        // A trailing backslash is an error; the escaped character takes the default path and is
        // escaped again if special to the regex.
        if (i + 1 >= expr.size()) return VI_ERROR_INV_EXPR;
        c = expr[++i];
        [[fallthrough]];
      default:
        // Example: "." becomes "\." and "a{2}" becomes "a\{2\}", so only the VISA operators keep
        // their meaning.
        if (std::string("^$\\.*+?()[]{}|/").find(c) != std::string::npos) out += '\\';
        out += c;
        can_repeat = true;
        break;
    }
  }
  if (depth != 0) return VI_ERROR_INV_EXPR;
  try {
    auto impl = std::make_shared<impl_t>();
    // A search expression is outside input: libstdc++'s default matcher
    // backtracks (exponential time on "(?*)*Z", stack depth growing with the
    // name's length), so ask for its non-backtracking one.
    auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::nosubs;
#ifdef __GLIBCXX__
    flags |= std::regex_constants::__polynomial;
#endif
    impl->re = std::regex(out, flags);
    // m_impl is replaced only after the regex compiled; a failed compile leaves any earlier
    // expression in place.
    m_impl = impl;
  } catch (const std::regex_error&) {
    return VI_ERROR_INV_EXPR;
  }
  return VI_SUCCESS;
}

bool find_expr_t::matches(const std::string& name) const {
  // Whole name must match, ignoring case; false before any successful compile.
  return m_impl && std::regex_match(name, m_impl->re);
}

}  // namespace visa_detail
