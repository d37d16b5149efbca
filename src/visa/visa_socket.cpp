// TCPIP SOCKET: raw SCPI over TCP.  A read ends at the line feed or when
// the caller's buffer is full; bytes received beyond that are kept for the
// next read.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "visa/visa_backend.h"
#include "visa/visa_net.h"
#include "visa/visa_rsrc.h"

namespace visa_detail {
namespace {

constexpr std::size_t recv_chunk = 4096;

class socket_session_t : public backend_session_t {
 public:
  explicit socket_session_t(int fd) : m_fd(fd) {}
  ~socket_session_t() override { close(m_fd); }

  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (cnt == 0) return VI_SUCCESS_MAX_CNT;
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

  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (m_lost) return VI_ERROR_CONN_LOST;
    deadline_t dl(tmo_ms);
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
  ViStatus _lose(ViStatus st) {
    m_lost = true;
    return st;
  }

  int m_fd;
  bool m_lost = false;
  std::string m_pending;
};

}  // namespace

ViStatus open_socket(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out) {
  deadline_t dl(tmo_ms);
  ViStatus st = VI_SUCCESS;
  int fd = connect_tcp(r.host, r.port, dl, st);
  if (fd < 0) return st;
  out = std::make_unique<socket_session_t>(fd);
  return VI_SUCCESS;
}

}  // namespace visa_detail
