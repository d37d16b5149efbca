// Internal: time-bounded TCP helpers shared by the network backends.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "visa/visa.h"

namespace visa_detail {

// A point in steady time after which a call gives up; VI_TMO_INFINITE never comes.
class deadline_t {
 public:
  explicit deadline_t(ViUInt32 tmo_ms);
  // Milliseconds left for poll(): -1 without limit, 0 when expired.
  int remaining_ms() const;
  bool expired() const { return remaining_ms() == 0; }
  bool infinite() const { return m_infinite; }

 private:
  bool m_infinite;
  std::chrono::steady_clock::time_point m_end;
};

struct sock_addr_t {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Resolves a host (numeric addresses at once, names within the deadline).
ViStatus resolve_host(const std::string& host, std::uint16_t port, const deadline_t& dl, std::vector<sock_addr_t>& out);

// Connects a TCP socket (non-blocking, close-on-exec, TCP_NODELAY) within
// the deadline.  Returns the descriptor, or -1 with `st` set.
int connect_tcp(const std::string& host, std::uint16_t port, const deadline_t& dl, ViStatus& st);

// Waits for poll events; returns revents, 0 on time-out, -1 on error.
int wait_fd(int fd, short events, const deadline_t& dl);

}  // namespace visa_detail
