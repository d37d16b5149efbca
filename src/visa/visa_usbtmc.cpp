// USB INSTR: USB-TMC bulk messages (DEV_DEP_MSG_OUT, REQUEST_DEV_DEP_MSG_IN)
// with 12-byte headers, bTag 1..255, EOM, 4-byte alignment; aborts on a
// time-out so that the next message starts clean.
//
// Aborting the Bulk-IN transfer is not enough to keep replies in step: a
// device still working on the query queues its reply afterwards, and the
// header of the transfer that carries it bears the tag of whichever request
// comes next, so the tag cannot tell it either.  A read that ends without
// the end of its message (time-out, failure, full buffer) therefore leaves
// the session out of step, and the next write first sends a device clear
// (INITIATE_CLEAR / CHECK_CLEAR_STATUS, then clear-halt on Bulk-OUT), which
// empties the device's input and output buffers and drops the reply it
// was preparing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "visa/visa_net.h"
#include "visa/visa_rsrc.h"
#include "visa/visa_usbtmc.h"

namespace visa_detail {
namespace {

constexpr std::uint8_t msg_out = 1;
constexpr std::uint8_t msg_in_request = 2;
constexpr std::uint8_t req_initiate_abort_out = 1;
constexpr std::uint8_t req_check_abort_out = 2;
constexpr std::uint8_t req_initiate_abort_in = 3;
constexpr std::uint8_t req_check_abort_in = 4;
constexpr std::uint8_t req_initiate_clear = 5;
constexpr std::uint8_t req_check_clear = 6;
constexpr std::uint8_t status_success = 0x01;
constexpr std::uint8_t status_pending = 0x02;
constexpr std::size_t header_len = 12;
// Data bytes per bulk transfer; keeps buffers bounded and suits small devices.
constexpr std::uint32_t max_chunk = 4096 - header_len;
constexpr unsigned abort_tmo_ms = 500;
constexpr int abort_polls = 20;

void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t get_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

unsigned usb_tmo(const deadline_t& dl) {
  int left = dl.remaining_ms();
  return left < 0 ? 0u : static_cast<unsigned>(std::max(left, 1));  // libusb: 0 waits without limit
}

// The protocol on one claimed interface; callers serialise its use.
class usbtmc_protocol_t : public backend_session_t {
 public:
  explicit usbtmc_protocol_t(std::unique_ptr<usb_transport_t> t) : m_t(std::move(t)) {
    m_packet = std::max(m_t->max_packet_in(), 8);
  }

  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (m_lost) return VI_ERROR_CONN_LOST;
    deadline_t dl(tmo_ms);
    if (m_owed) {
      m_owed = false;
      _clear();
      if (m_lost) return VI_ERROR_CONN_LOST;
    }
    ViUInt32 sent = 0;
    std::vector<unsigned char> xfer;
    do {
      std::uint32_t n = std::min<std::uint32_t>(cnt - sent, max_chunk);
      bool eom = sent + n == cnt;
      std::uint8_t tag = _next_tag();
      xfer.assign(header_len + ((n + 3) & ~3u), 0);
      _header(xfer.data(), msg_out, tag, n, eom ? 0x01 : 0x00);
      if (n > 0) std::memcpy(xfer.data() + header_len, buf + sent, n);
      ViStatus st = _bulk_out(xfer, tag, dl);
      if (st != VI_SUCCESS) return st;
      sent += n;
      *ret = sent;
    } while (sent < cnt);
    return VI_SUCCESS;
  }

  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    ViStatus st = _read(buf, cnt, ret, tmo_ms);
    // Reading again after a time-out is waiting longer for the same reply.
    m_owed = st != VI_SUCCESS;
    return st;
  }

 private:
  ViStatus _read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) {
    *ret = 0;
    deadline_t dl(tmo_ms);
    ViUInt32 got = 0;
    // Even VI_TMO_IMMEDIATE makes one attempt.
    for (bool first = true;; first = false) {
      if (got == cnt) return VI_SUCCESS_MAX_CNT;
      if (m_lost) return VI_ERROR_CONN_LOST;
      if (!first && dl.expired()) return VI_ERROR_TMO;

      std::uint32_t want = std::min<std::uint32_t>(cnt - got, max_chunk);
      std::uint8_t tag = _next_tag();
      std::vector<unsigned char> req(header_len, 0);
      _header(req.data(), msg_in_request, tag, want, 0x00);
      ViStatus st = _bulk_out(req, tag, dl);
      if (st != VI_SUCCESS) return st;

      // The reply: header and data in whole packets, possibly several transfers.
      std::size_t room = ((header_len + want + m_packet - 1) / m_packet) * m_packet;
      std::vector<unsigned char> in(room);
      std::size_t have = 0;
      std::uint32_t size = 0;
      bool eom = false;
      while (true) {
        int n = 0;
        usb_result_t r = m_t->bulk_in(in.data() + have, static_cast<int>(room - have), &n, usb_tmo(dl));
        have += static_cast<std::size_t>(std::max(n, 0));
        if (r == usb_result_t::timeout) {
          _abort_in(tag);
          return VI_ERROR_TMO;
        }
        if (r != usb_result_t::ok) return _failure(r, false);
        if (have < header_len) {
          if (dl.expired()) return VI_ERROR_TMO;
          continue;
        }
        if (in[0] != msg_in_request || in[1] != tag || in[2] != static_cast<std::uint8_t>(~tag)) {
          _abort_in(tag);
          return VI_ERROR_IO;
        }
        size = get_le32(in.data() + 4);
        eom = (in[8] & 0x01) != 0;
        if (size > want) {
          // More than requested would overrun the packet-sized buffer.
          _abort_in(tag);
          return VI_ERROR_IO;
        }
        if (have >= header_len + size) break;
        if (have == room || dl.expired()) {
          _abort_in(tag);
          return VI_ERROR_TMO;
        }
      }
      std::size_t fit = std::min<std::size_t>(size, cnt - got);
      std::memcpy(buf + got, in.data() + header_len, fit);
      got += static_cast<ViUInt32>(fit);
      *ret = got;
      if (eom) return VI_SUCCESS;
      if (got == cnt) return VI_SUCCESS_MAX_CNT;
      // No end of message yet: request the rest.
    }
  }

  std::uint8_t _next_tag() {
    m_tag = static_cast<std::uint8_t>(m_tag == 255 ? 1 : m_tag + 1);
    return m_tag;
  }

  static void _header(unsigned char* h, std::uint8_t id, std::uint8_t tag, std::uint32_t size, std::uint8_t attr) {
    std::memset(h, 0, header_len);
    h[0] = id;
    h[1] = tag;
    h[2] = static_cast<std::uint8_t>(~tag);
    put_le32(h + 4, size);
    h[8] = attr;
  }

  ViStatus _bulk_out(const std::vector<unsigned char>& xfer, std::uint8_t tag, const deadline_t& dl) {
    int done = 0;
    usb_result_t r = m_t->bulk_out(xfer.data(), static_cast<int>(xfer.size()), &done, usb_tmo(dl));
    if (r == usb_result_t::ok && done == static_cast<int>(xfer.size())) return VI_SUCCESS;
    if (r == usb_result_t::timeout || r == usb_result_t::ok) {
      _abort_out(tag);
      return VI_ERROR_TMO;
    }
    return _failure(r, true);
  }

  ViStatus _failure(usb_result_t r, bool out) {
    switch (r) {
      case usb_result_t::no_device:
        m_lost = true;
        return VI_ERROR_CONN_LOST;
      case usb_result_t::pipe:
        m_t->clear_halt(out ? m_t->ep_out() : m_t->ep_in());
        return VI_ERROR_IO;
      default:
        return VI_ERROR_IO;
    }
  }

  // INITIATE_ABORT_BULK_OUT, wait for CHECK_ABORT_BULK_OUT_STATUS, then clear the halt.
  void _abort_out(std::uint8_t tag) {
    unsigned char st[8] = {};
    int got = 0;
    if (m_t->control_in(req_initiate_abort_out, tag, m_t->ep_out(), st, 2, &got, abort_tmo_ms) != usb_result_t::ok ||
        st[0] != status_success) {
      return;
    }
    for (int i = 0; i < abort_polls; ++i) {
      if (m_t->control_in(req_check_abort_out, 0, m_t->ep_out(), st, 8, &got, abort_tmo_ms) != usb_result_t::ok) return;
      if (st[0] != status_pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_t->clear_halt(m_t->ep_out());
  }

  // INITIATE_ABORT_BULK_IN, drain the endpoint, wait for CHECK_ABORT_BULK_IN_STATUS.
  void _abort_in(std::uint8_t tag) {
    unsigned char st[8] = {};
    int got = 0;
    if (m_t->control_in(req_initiate_abort_in, tag, m_t->ep_in(), st, 2, &got, abort_tmo_ms) != usb_result_t::ok ||
        st[0] != status_success) {
      return;
    }
    std::vector<unsigned char> sink(static_cast<std::size_t>(m_packet));
    for (int i = 0; i < abort_polls; ++i) {
      int n = 0;
      // Read until a short packet ends what the device had queued.
      if (m_t->bulk_in(sink.data(), m_packet, &n, 50) != usb_result_t::ok || n < m_packet) break;
    }
    for (int i = 0; i < abort_polls; ++i) {
      if (m_t->control_in(req_check_abort_in, 0, m_t->ep_in(), st, 8, &got, abort_tmo_ms) != usb_result_t::ok) return;
      if (st[0] != status_pending) break;
      int n = 0;
      if ((st[1] & 0x01) != 0) m_t->bulk_in(sink.data(), m_packet, &n, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // INITIATE_CLEAR, CHECK_CLEAR_STATUS until done (reading Bulk-IN while the
  // device asks for it), then clear the Bulk-OUT halt.  A device that
  // refuses the clear gets the next message all the same.
  void _clear() {
    unsigned char st[8] = {};
    int got = 0;
    usb_result_t r = m_t->control_in_intf(req_initiate_clear, st, 1, &got, abort_tmo_ms);
    if (r == usb_result_t::no_device) m_lost = true;
    if (r != usb_result_t::ok || got < 1 || st[0] != status_success) return;
    std::vector<unsigned char> sink(static_cast<std::size_t>(m_packet));
    for (int i = 0; i < abort_polls; ++i) {
      r = m_t->control_in_intf(req_check_clear, st, 2, &got, abort_tmo_ms);
      if (r == usb_result_t::no_device) m_lost = true;
      if (r != usb_result_t::ok || got < 1 || st[0] != status_pending) break;
      int n = 0;
      if (got >= 2 && (st[1] & 0x01) != 0) m_t->bulk_in(sink.data(), m_packet, &n, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_lost) m_t->clear_halt(m_t->ep_out());
  }

  std::unique_ptr<usb_transport_t> m_t;
  int m_packet = 64;
  std::uint8_t m_tag = 0;
  bool m_lost = false;
  bool m_owed = false;  // the last read ended before the end of its message
};

// An interface can be claimed once per process, so sessions on the same
// resource share it (a search must still be able to open an instrument that
// a connected tab holds), taking turns for each transfer.
struct shared_usb_t {
  explicit shared_usb_t(std::unique_ptr<usb_transport_t> t) : proto(std::move(t)) {}
  std::mutex lock;
  usbtmc_protocol_t proto;
};

class usbtmc_session_t : public backend_session_t {
 public:
  explicit usbtmc_session_t(std::shared_ptr<shared_usb_t> s) : m_s(std::move(s)) {}
  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    std::lock_guard<std::mutex> g(m_s->lock);
    return m_s->proto.read(buf, cnt, ret, tmo_ms);
  }
  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    std::lock_guard<std::mutex> g(m_s->lock);
    return m_s->proto.write(buf, cnt, ret, tmo_ms);
  }

 private:
  std::shared_ptr<shared_usb_t> m_s;
};

std::mutex g_bus_lock;
std::shared_ptr<usb_bus_t> g_bus;  // null: libusb

std::mutex g_open_lock;
std::map<std::string, std::weak_ptr<shared_usb_t>> g_open;  // by vid:pid:serial:intf

}  // namespace

std::shared_ptr<usb_bus_t> make_libusb_bus();

void set_usb_bus(std::shared_ptr<usb_bus_t> bus) {
  std::lock_guard<std::mutex> g(g_bus_lock);
  g_bus = std::move(bus);
}

static std::shared_ptr<usb_bus_t> current_bus() {
  std::lock_guard<std::mutex> g(g_bus_lock);
  if (!g_bus) g_bus = make_libusb_bus();
  return g_bus;
}

std::string usbtmc_resource_name(const usb_tmc_found_t& f) {
  static const char hex[] = "0123456789ABCDEF";
  auto h4 = [](std::uint16_t v) {
    std::string s = "0x";
    for (int sh = 12; sh >= 0; sh -= 4) s += hex[(v >> sh) & 0xF];
    return s;
  };
  std::string name = "USB0::" + h4(f.vid) + "::" + h4(f.pid) + "::" + f.serial + "::";
  if (f.intf != 0) name += std::to_string(f.intf) + "::";
  name += "INSTR";
  rsrc_t r;
  if (parse_rsrc(name, r) != VI_SUCCESS || r.serial != f.serial) return {};
  return name;
}

std::unique_ptr<backend_session_t> make_usbtmc_session(std::unique_ptr<usb_transport_t> t) {
  return std::make_unique<usbtmc_session_t>(std::make_shared<shared_usb_t>(std::move(t)));
}

ViStatus open_usbtmc(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out) {
  (void)tmo_ms;
  std::string key = std::to_string(r.vid) + ":" + std::to_string(r.pid) + ":" + r.serial + ":" + std::to_string(r.usb_intf);
  std::lock_guard<std::mutex> g(g_open_lock);
  for (auto it = g_open.begin(); it != g_open.end();) {
    it = it->second.expired() ? g_open.erase(it) : std::next(it);
  }
  auto it = g_open.find(key);
  if (it != g_open.end()) {
    if (auto shared = it->second.lock()) {
      out = std::make_unique<usbtmc_session_t>(std::move(shared));
      return VI_SUCCESS;
    }
  }
  auto bus = current_bus();
  if (!bus) return VI_ERROR_RSRC_NFOUND;
  std::unique_ptr<usb_transport_t> t;
  ViStatus st = bus->open(r.vid, r.pid, r.serial, r.usb_intf, t);
  if (st != VI_SUCCESS) return st;
  auto shared = std::make_shared<shared_usb_t>(std::move(t));
  g_open[key] = shared;
  out = std::make_unique<usbtmc_session_t>(std::move(shared));
  return VI_SUCCESS;
}

std::vector<std::string> find_usbtmc() {
  std::vector<std::string> out;
  auto bus = current_bus();
  if (!bus) return out;
  for (const auto& f : bus->list()) {
    std::string name = usbtmc_resource_name(f);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace visa_detail
