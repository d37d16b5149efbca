// Bulk-IN replies from a USB-TMC instrument, arbitrary: a fake transport
// plays transfers cut from the input to the protocol's read.  The read must
// stay inside the caller's buffer, report a sane count and finish once the
// input runs out (the fake then times out).
//
// Input: byte 0 packet size choice, bytes 1-2 read size, byte 3 option bits,
// then records for each transfer the protocol asks for:
//   bulk_in:    [flags][len] then len bytes (flags bit 0: put a valid
//               header id/tag in front, bits 1-3: result code)
//   control_in: [status byte]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "visa/visa_usbtmc.h"

using namespace visa_detail;

namespace {

class input_t {
 public:
  input_t(const std::uint8_t* d, std::size_t n) : m_d(d), m_n(n) {}
  bool empty() const { return m_pos >= m_n; }
  std::uint8_t byte() { return empty() ? 0 : m_d[m_pos++]; }
  std::size_t take(unsigned char* out, std::size_t want) {
    std::size_t n = std::min(want, m_n - std::min(m_pos, m_n));
    if (n > 0) std::memcpy(out, m_d + m_pos, n);
    m_pos += n;
    return n;
  }

 private:
  const std::uint8_t* m_d;
  std::size_t m_n;
  std::size_t m_pos = 0;
};

class fuzz_transport_t : public usb_transport_t {
 public:
  fuzz_transport_t(input_t& in, int packet) : m_in(in), m_packet(packet) {}

  usb_result_t bulk_out(const unsigned char* data, int len, int* done, unsigned) override {
    if (len < 12) std::abort();  // every message starts with a whole header
    m_tag = data[1];
    m_id = data[0];
    m_fresh = true;
    *done = len;
    return usb_result_t::ok;
  }

  usb_result_t bulk_in(unsigned char* data, int len, int* got, unsigned) override {
    *got = 0;
    if (len <= 0) std::abort();
    if (m_in.empty()) return usb_result_t::timeout;
    std::uint8_t flags = m_in.byte();
    std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(len), m_in.byte() * 16u + (flags >> 4));
    std::size_t n = m_in.take(data, want);
    if ((flags & 1) != 0 && m_fresh && n >= 3) {
      data[0] = m_id;
      data[1] = m_tag;
      data[2] = static_cast<unsigned char>(~m_tag);
    }
    m_fresh = false;
    *got = static_cast<int>(n);
    static const usb_result_t results[] = {usb_result_t::ok,      usb_result_t::ok,   usb_result_t::ok,
                                           usb_result_t::ok,      usb_result_t::timeout, usb_result_t::pipe,
                                           usb_result_t::no_device, usb_result_t::io};
    return results[(flags >> 1) & 7];
  }

  usb_result_t control_in(std::uint8_t, std::uint16_t, std::uint16_t, unsigned char* data, std::uint16_t len, int* got,
                          unsigned) override {
    *got = 0;
    if (m_in.empty()) return usb_result_t::io;
    std::memset(data, 0, len);
    std::uint8_t st = m_in.byte();
    // A device that stays "pending" only costs sleeps; a few are enough.
    if (st == 0x02 && ++m_pending > 3) st = 0x01;
    data[0] = st;
    if (len > 1) data[1] = m_in.byte();
    *got = len;
    return usb_result_t::ok;
  }

  usb_result_t clear_halt(std::uint8_t) override { return usb_result_t::ok; }
  std::uint8_t ep_in() const override { return 0x81; }
  std::uint8_t ep_out() const override { return 0x02; }
  int max_packet_in() const override { return m_packet; }

 private:
  input_t& m_in;
  int m_packet;
  std::uint8_t m_tag = 0;
  std::uint8_t m_id = 0;
  bool m_fresh = false;
  int m_pending = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  input_t in(data, size);
  static const int packets[] = {0, 1, 8, 16, 64, 512, 1024, 2047};
  int packet = packets[in.byte() & 7];
  ViUInt32 cnt = static_cast<ViUInt32>(in.byte()) | static_cast<ViUInt32>(in.byte()) << 8;
  cnt = cnt % 9000 + 1;
  std::uint8_t opts = in.byte();

  auto session = make_usbtmc_session(std::make_unique<fuzz_transport_t>(in, packet));
  // Several reads on one session: what one reply leaves behind (tags, lost
  // connection) must not upset the next.
  int reads = 1 + (opts & 3);
  for (int i = 0; i < reads && !in.empty(); ++i) {
    std::vector<unsigned char> buf(cnt);
    ViUInt32 ret = 0xFFFFFFFFu;
    ViStatus st = session->read(buf.data(), cnt, &ret, 1000);
    if (ret > cnt) std::abort();
    switch (st) {
      case VI_SUCCESS:
      case VI_ERROR_TMO:
      case VI_ERROR_IO:
      case VI_ERROR_CONN_LOST:
        break;
      case VI_SUCCESS_MAX_CNT:
        if (ret != cnt) std::abort();
        break;
      default:
        std::abort();
    }
  }
  return 0;
}
