// TCPIP SOCKET: raw SCPI over TCP.  A read ends at the line feed or when
// the caller's buffer is full; bytes received beyond that are kept for the
// next read.
//
// Keeping replies in step with queries: a raw socket has no framing but the
// line feed, so a reply that comes after its read gave up would answer the
// next query, and every reading after it would be the one before.  A read
// that ends without a whole line (time-out, full buffer, failure) leaves its
// reply owed.  The next write first brings the session back in step: what is
// buffered and what the socket already holds is thrown away, without
// waiting; when that ended exactly at the owed line's end, the session is
// in step again.  Otherwise the owed reply may still come at any time, or
// never (a lost query), and nothing in the byte stream tells it from the
// reply to the new query, so the session reconnects and the late bytes go
// to the closed connection.  (Waiting for the owed line, or counting owed
// lines and dropping them as they come, fails both ways: an instrument that
// never sends it would have the next good reply dropped, and one that sends
// it later than the wait would have it taken as the new reply.)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "visa/visa_backend.h"
#include "visa/visa_net.h"
#include "visa/visa_rsrc.h"

namespace visa_detail {
namespace {

constexpr std::size_t recv_chunk = 4096;
// Beyond this much stale data a new connection is cheaper than reading it.
constexpr std::size_t drain_limit = 1u << 20;
// A reconnect gets at least this long, so that a session polled with
// VI_TMO_IMMEDIATE can still be brought back in step.
constexpr ViUInt32 reconnect_min_ms = 1000;

class socket_session_t : public backend_session_t {
 public:
  socket_session_t(int fd, std::string host, std::uint16_t port) : m_fd(fd), m_host(std::move(host)), m_port(port) {}
  ~socket_session_t() override {
    if (m_fd >= 0) close(m_fd);
  }

  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (cnt == 0) return VI_SUCCESS_MAX_CNT;
    ViStatus st = _read(buf, cnt, ret, tmo_ms);
    // Reading again after a time-out is waiting longer for the same reply.
    m_owed = st != VI_SUCCESS;
    return st;
  }

  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (m_lost) return VI_ERROR_CONN_LOST;
    deadline_t dl(tmo_ms);
    if (m_owed) {
      ViStatus st = _resync(tmo_ms);
      if (st != VI_SUCCESS) return st;
    }
    ViUInt32 sent = 0;
    while (sent < cnt) {
      ssize_t n = send(m_fd, buf + sent, cnt - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<ViUInt32>(n);
        *ret = sent;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        int ev = wait_fd(m_fd, POLLOUT, dl);
        if (ev == 0) return VI_ERROR_TMO;
        if (ev < 0) return _lose(VI_ERROR_IO);
        continue;
      }
      return _lose((errno == EPIPE || errno == ECONNRESET) ? VI_ERROR_CONN_LOST : VI_ERROR_IO);
    }
    return VI_SUCCESS;
  }

 private:
  ViStatus _read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) {
    deadline_t dl(tmo_ms);
    ViUInt32 got = 0;
    while (true) {
      std::size_t take = std::min<std::size_t>(m_pending.size(), cnt - got);
      const char* lf = static_cast<const char*>(std::memchr(m_pending.data(), '\n', take));
      if (lf != nullptr) take = static_cast<std::size_t>(lf - m_pending.data()) + 1;
      std::memcpy(buf + got, m_pending.data(), take);
      m_pending.erase(0, take);
      got += static_cast<ViUInt32>(take);
      *ret = got;
      if (lf != nullptr) return VI_SUCCESS;
      if (got == cnt) return VI_SUCCESS_MAX_CNT;
      if (m_lost) return VI_ERROR_CONN_LOST;

      // m_pending is empty here, so it never holds more than one chunk.
      int ev = wait_fd(m_fd, POLLIN, dl);
      if (ev == 0) return VI_ERROR_TMO;
      if (ev < 0) return _lose(VI_ERROR_IO);
      char tmp[recv_chunk];
      ssize_t n = recv(m_fd, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n > 0) {
        m_pending.assign(tmp, static_cast<std::size_t>(n));
      } else if (n == 0) {
        return _lose(VI_ERROR_CONN_LOST);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return _lose(errno == ECONNRESET ? VI_ERROR_CONN_LOST : VI_ERROR_IO);
      }
    }
  }

  ViStatus _lose(ViStatus st) {
    m_lost = true;
    return st;
  }

  // Throws away what arrived before the next command; in step when that
  // ends with the owed line, else a new connection.
  ViStatus _resync(ViUInt32 tmo_ms) {
    bool line_end = !m_pending.empty() && m_pending.back() == '\n';
    std::size_t seen = m_pending.size();
    m_pending.clear();
    while (seen < drain_limit) {
      char tmp[recv_chunk];
      ssize_t n = recv(m_fd, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n > 0) {
        seen += static_cast<std::size_t>(n);
        line_end = tmp[n - 1] == '\n';
      } else if (n == 0) {
        return _lose(VI_ERROR_CONN_LOST);
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        return _lose(errno == ECONNRESET ? VI_ERROR_CONN_LOST : VI_ERROR_IO);
      }
    }
    // One reply is owed at most: every write leaves the session in step.
    if (seen < drain_limit && line_end) {
      m_owed = false;
      return VI_SUCCESS;
    }
    close(m_fd);
    m_fd = -1;
    ViStatus st = VI_SUCCESS;
    m_fd = connect_tcp(m_host, m_port, deadline_t(std::max(tmo_ms, reconnect_min_ms)), st);
    if (m_fd < 0) return _lose(VI_ERROR_CONN_LOST);
    m_owed = false;
    return VI_SUCCESS;
  }

  int m_fd;  // -1 only when lost
  std::string m_host;
  std::uint16_t m_port;
  bool m_lost = false;
  bool m_owed = false;  // the last read ended before its reply's line feed
  std::string m_pending;
};

}  // namespace

ViStatus open_socket(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out) {
  deadline_t dl(tmo_ms);
  ViStatus st = VI_SUCCESS;
  int fd = connect_tcp(r.host, r.port, dl, st);
  if (fd < 0) return st;
  out = std::make_unique<socket_session_t>(fd, r.host, r.port);
  return VI_SUCCESS;
}

}  // namespace visa_detail
