/*
 * Serves a minimal VXI-11 instrument over ONC RPC on TCP, answering only the portmapper's GETPORT
 * on one listener and the core channel's create_link, device_write, device_read and destroy_link
 * on the other. Bytes from a client collect in on_input, which splits them into record-marked
 * fragments, joins fragments into whole records and hands each record to _handle. _handle decodes
 * the call header, skips the credential and verifier, dispatches on listener and procedure, and
 * encodes replies with make_reply before queuing them through send_later. Each connection's
 * partial record, unfinished message, pending output and link count live in m_conns, and on_close
 * drops that entry and its links from the total.
 */
#include "support/vxi11_responder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <rpc/rpc.h>
// after rpc.h, which it needs
#include <rpc/pmap_prot.h>

#include <algorithm>
#include <cstring>

#include "visa/vxi11/vxi11_xdr_mt.h"

namespace arbel_test {

namespace {

// ONC RPC program number of the portmapper; GETPORT calls on the portmap listener must name it
// with version 2.
constexpr std::uint32_t pmap_prog = 100000;
// Program number a GETPORT must ask for, with version 1 and TCP, to be told core_port(); calls on
// the core listener must carry it too.
constexpr std::uint32_t core_prog = 0x0607AF;
// 2 MiB cap (2 << 20 = 2097152 bytes) on one fragment and on a record joined from fragments;
// larger input closes the connection.
constexpr std::size_t max_record = 2u << 20;

// RPC accept_stat values put in the replies: success carries a result body, the others carry none.
enum : std::uint32_t { accept_success = 0, accept_prog_unavail = 1, accept_proc_unavail = 3, accept_garbage = 4 };

// Encodes an accepted reply with `result` (or none) into a marked record.
std::string make_reply(std::uint32_t xid, std::uint32_t stat, xdrproc_t proc, void* result, std::size_t room) {
  // The 64 spare bytes hold the 4-byte record mark and the fixed reply words; `room` has to cover
  // any variable-length result, such as read data.
  std::string buf(room + 64, '\0');
  XDR x;
  // Encoding starts 4 bytes in, leaving space for the record mark, which needs the final length
  // and is written last.
  xdrmem_create(&x, buf.data() + 4, static_cast<u_int>(buf.size() - 4), XDR_ENCODE);
  // Reply header words: xid echoed from the call, message type 1 (reply), reply status 0
  // (accepted), an empty verifier as flavor 0 and length 0, then the accept status.
  u_int head[6] = {xid, 1, 0, 0, 0, stat};
  for (u_int& v : head) xdr_u_int(&x, &v);
  if (stat == accept_success && proc != nullptr) proc(&x, result);
  u_int len = xdr_getpos(&x);
  xdr_destroy(&x);
  // High bit marks this as the last fragment; the low 31 bits are the encoded length after the
  // mark.
  std::uint32_t mark = htonl(0x80000000u | len);
  std::memcpy(buf.data(), &mark, 4);
  buf.resize(4 + len);
  return buf;
}

}  // namespace

// Both listeners exist before start(), so the serving thread sees them from its first pass; port 0
// lets the core channel take any free port.
vxi11_responder_t::vxi11_responder_t(const std::string& address, std::uint16_t portmap_port) : m_address(address) {
  m_portmap = listen_on(address, portmap_port);
  m_core = listen_on(address, 0);
  start();
}

vxi11_responder_t::~vxi11_responder_t() { stop(); }

std::string vxi11_responder_t::resource(const std::string& device) const {
  return "TCPIP0::" + m_address + (device.empty() ? "" : "::" + device) + "::INSTR";
}

void vxi11_responder_t::on(const std::string& line, const std::string& reply) {
  std::lock_guard<std::mutex> g(m_lock);
  m_script[line] = reply;
}

void vxi11_responder_t::set_fault(fault_t fault) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fault = fault;
}

void vxi11_responder_t::set_max_recv_size(std::uint32_t bytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_max_recv = bytes;
}

void vxi11_responder_t::set_read_chunk(std::uint32_t bytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_read_chunk = bytes;
}

std::vector<std::string> vxi11_responder_t::received() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

std::vector<std::string> vxi11_responder_t::devices_linked() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_devices;
}

std::vector<std::uint32_t> vxi11_responder_t::write_sizes() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_write_sizes;
}

int vxi11_responder_t::links_open() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_links;
}

// A client that never sent input has no entry and changes nothing; otherwise all of its links
// leave the total at once.
void vxi11_responder_t::on_close(client_t& c) {
  // Links end with their connection.
  auto it = m_conns.find(&c);
  if (it == m_conns.end()) return;
  m_links -= it->second.links;
  m_conns.erase(it);
}

void vxi11_responder_t::on_input(client_t& c) {
  // operator[] creates the per-connection state the first time a client sends bytes.
  conn_t& k = m_conns[&c];
  // The reset fault fires only after this connection holds a link; a zero linger time makes the
  // close abortive, so the peer sees a reset rather than an orderly end.
  if (m_fault == fault_t::reset && k.links > 0) {
    // Abortive close (RST) while the client is still sending.
    linger lg{1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    c.in.clear();
    c.close_now = true;
    return;
  }
  // Handles every complete fragment already buffered, stopping once a handler has asked for the
  // connection to close.
  while (c.in.size() >= 4 && !c.close_now) {
    std::uint32_t mark;
    std::memcpy(&mark, c.in.data(), 4);
    mark = ntohl(mark);
    std::size_t len = mark & 0x7FFFFFFFu;
    // Checking the joined size too keeps many small fragments from growing one record past the
    // cap.
    if (len > max_record || k.record.size() + len > max_record) {
      c.close_now = true;
      return;
    }
    // An incomplete fragment stays in c.in untouched until more bytes arrive.
    if (c.in.size() < 4 + len) return;
    k.record.append(c.in, 4, len);
    c.in.erase(0, 4 + len);
    // Only the last fragment hands the record on; swapping empties k.record first, so the next
    // call starts a fresh record.
    if ((mark & 0x80000000u) != 0) {
      std::string rec;
      rec.swap(k.record);
      _handle(c, k, rec);
    }
  }
}

void vxi11_responder_t::_handle(client_t& c, conn_t& k, const std::string& rec) {
  XDR x;
  xdrmem_create(&x, const_cast<char*>(rec.data()), static_cast<u_int>(rec.size()), XDR_DECODE);
  u_int xid = 0, mtype = 0, rpcvers = 0, prog = 0, vers = 0, proc = 0;
  // A call needs message type 0 and RPC version 2; anything else, or a header cut short, closes
  // the connection without a reply.
  bool ok = xdr_u_int(&x, &xid) && xdr_u_int(&x, &mtype) && xdr_u_int(&x, &rpcvers) && xdr_u_int(&x, &prog) &&
            xdr_u_int(&x, &vers) && xdr_u_int(&x, &proc) && mtype == 0 && rpcvers == 2;
  // Each opaque body is skipped by its length rounded up to 4 bytes, e.g. 5 becomes 8; bodies over
  // 400 bytes fail the call.
  for (int i = 0; ok && i < 2; ++i) {  // credential and verifier: skipped
    u_int flavor = 0, len = 0;
    ok = xdr_u_int(&x, &flavor) && xdr_u_int(&x, &len) && len <= 400 && xdr_setpos(&x, xdr_getpos(&x) + ((len + 3) & ~3u));
  }
  if (!ok) {
    xdr_destroy(&x);
    c.close_now = true;
    return;
  }

  // The delay is passed to send_later as given; device_read uses it to hold back the time-out
  // reply.
  auto reply = [&](xdrproc_t p, void* r, std::size_t room = 0, int delay = 0) {
    send_later(c, make_reply(xid, accept_success, p, r, room), delay);
  };
  auto reject = [&](std::uint32_t stat) { send_later(c, make_reply(xid, stat, nullptr, nullptr, 0), 0); };

  // The listener the call came in on picks the portmapper or the core channel; each branch
  // destroys the decoder before returning.
  if (c.listener == m_portmap) {
    if (prog != pmap_prog || vers != 2) {
      reject(accept_prog_unavail);
    } else if (proc == 0) {
      reply(nullptr, nullptr);  // NULL procedure: empty result
    } else if (proc == 3) {
      pmap args{};
      if (!xdr_pmap(&x, &args)) {
        reject(accept_garbage);
      } else {
        u_int port = 0;
        // Any other program, version or protocol, or the unregistered fault, is answered with port
        // 0.
        if (args.pm_prog == core_prog && args.pm_vers == 1 && args.pm_prot == IPPROTO_TCP &&
            m_fault != fault_t::unregistered) {
          port = core_port();
        }
        reply(reinterpret_cast<xdrproc_t>(xdr_u_int), &port);
      }
    } else {
      reject(accept_proc_unavail);
    }
    xdr_destroy(&x);
    return;
  }

  if (prog != core_prog || vers != 1) {
    reject(accept_prog_unavail);
    xdr_destroy(&x);
    return;
  }
  // Under stall only create_link is still answered, so a link forms and then every other core call
  // goes silent.
  if (m_fault == fault_t::stall && proc != 10) {
    xdr_destroy(&x);
    return;
  }
  switch (proc) {
    case 10: {
      Create_LinkParms p{};
      if (!xdr_Create_LinkParms_mt(&x, &p)) {
        reject(accept_garbage);
        break;
      }
      // The device name is recorded even when the link is then refused.
      m_devices.emplace_back(p.device != nullptr ? p.device : "");
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt), reinterpret_cast<char*>(&p));
      Create_LinkResp r{};
      if (m_fault == fault_t::refuse_link) {
        r.error = 3;
      } else {
        // Link ids keep counting across all connections of this responder, starting at 1.
        r.lid = m_next_lid++;
        r.maxRecvSize = m_max_recv;
        ++m_links;
        ++k.links;
      }
      reply(reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &r);
      break;
    }
    case 11: {
      Device_WriteParms p{};
      if (!xdr_Device_WriteParms_mt(&x, &p)) {
        reject(accept_garbage);
        break;
      }
      if (m_fault == fault_t::drop) {
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms_mt), reinterpret_cast<char*>(&p));
        c.close_now = true;
        break;
      }
      m_write_sizes.push_back(p.data.data_len);
      // A message may span several writes; it is finished only by a write whose flags have bit 8
      // set.
      k.message.append(p.data.data_val, p.data.data_len);
      Device_WriteResp r{};
      r.size = p.data.data_len;
      if ((p.flags & 8) != 0) {
        std::string line;
        line.swap(k.message);
        // One trailing line feed is removed before the script lookup and before recording.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        m_received.push_back(line);
        // A scripted reply is queued as given; an unscripted line with '?' is echoed with a line
        // feed; any other line queues nothing.
        auto it = m_script.find(line);
        if (it != m_script.end()) {
          k.output += it->second;
        } else if (line.find('?') != std::string::npos) {
          k.output += line + "\n";
        }
      }
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms_mt), reinterpret_cast<char*>(&p));
      reply(reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &r);
      break;
    }
    case 12: {
      Device_ReadParms p{};
      if (!xdr_Device_ReadParms(&x, &p)) {
        reject(accept_garbage);
        break;
      }
      if (m_fault == fault_t::absurd_length) {
        // A reply header with no result, then error 0, reason 4, a data length of 0x7FFFFFF0 and
        // only four data bytes; the record mark is rewritten afterwards to cover the appended
        // words.
        std::string raw = make_reply(xid, accept_success, nullptr, nullptr, 0);
        u_int tail[4] = {htonl(0), htonl(4), htonl(0x7FFFFFF0u), htonl(0x41414141u)};
        raw.append(reinterpret_cast<const char*>(tail), sizeof tail);
        std::uint32_t mark = htonl(0x80000000u | static_cast<std::uint32_t>(raw.size() - 4));
        std::memcpy(raw.data(), &mark, 4);
        send_later(c, raw, 0);
        break;
      }
      Device_ReadResp r{};
      if (k.output.empty()) {
        // Nothing to send: the instrument reports an I/O time-out when it expires.
        r.error = 15;
        // The time-out reply comes after io_timeout, capped at 10000: 2500 waits 2500, 60000 waits
        // 10000.
        int wait = static_cast<int>(std::min<u_long>(p.io_timeout, 10000));
        reply(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &r, 0, wait);
        break;
      }
      // E.g. 10 bytes queued, requestSize 4, no chunk limit: reads send 4, 4 and 2 bytes with
      // reason 1, 1 and then 4; with a chunk of 3 the first read sends 3 with reason 0.
      std::size_t n = std::min<std::size_t>(k.output.size(), p.requestSize);
      if (m_read_chunk != 0) n = std::min<std::size_t>(n, m_read_chunk);
      std::string data = k.output.substr(0, n);
      k.output.erase(0, n);
      r.reason = k.output.empty() ? 4 : (n == p.requestSize ? 1 : 0);
      r.data.data_len = static_cast<u_int>(data.size());
      // data_val points into `data`, which must outlive the encoding done inside reply().
      r.data.data_val = data.data();
      reply(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &r, data.size());
      break;
    }
    case 23: {
      Device_Link lid = 0;
      // Whatever link id arrives, one of this connection's links is counted off, if it has any.
      xdr_Device_Link(&x, &lid);
      if (k.links > 0) {
        --k.links;
        --m_links;
      }
      Device_Error r{};
      reply(reinterpret_cast<xdrproc_t>(xdr_Device_Error), &r);
      break;
    }
    default:
      reject(accept_proc_unavail);
      break;
  }
  xdr_destroy(&x);
}

}  // namespace arbel_test
