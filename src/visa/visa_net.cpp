/*
 * Time-bounded name resolution and TCP connection for the network backends. deadline_t turns a
 * VISA timeout into a steady-clock end whose remaining_ms feeds poll. resolve_host answers numeric
 * addresses at once and otherwise runs getaddrinfo on a detached thread that the caller waits for
 * until the deadline. connect_tcp resolves, then tries each address in turn with a non-blocking
 * connect finished through wait_fd. One deadline covers resolution and all attempts together.
 */
#include "visa/visa_net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace visa_detail {

// An infinite timeout adds nothing to now; m_end is then never consulted.
deadline_t::deadline_t(ViUInt32 tmo_ms)
    : m_infinite(tmo_ms == VI_TMO_INFINITE),
      m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_infinite ? 0 : tmo_ms)) {}

int deadline_t::remaining_ms() const {
  if (m_infinite) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
  // The cast truncates, so 0.4 ms left becomes 0 here; returning 1 instead still lets that last
  // poll run.
  if (left <= 0) {
    // Round a fraction of a millisecond up so that the last wait still happens.
    return m_end > std::chrono::steady_clock::now() ? 1 : 0;
  }
  // Clamped to the largest int so a long timeout fits poll's argument.
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

namespace {

void collect(addrinfo* res, std::vector<sock_addr_t>& out) {
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    // An entry larger than sockaddr_storage is skipped rather than copied.
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sock_addr_t a;
    std::memcpy(&a.addr, p->ai_addr, p->ai_addrlen);
    a.len = p->ai_addrlen;
    out.push_back(a);
  }
}

// A name lookup cannot be cancelled, so it runs on a helper thread that
// the caller stops waiting for at the deadline; the helper owns its state.
struct lookup_t {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  int rc = EAI_FAIL;
  std::vector<sock_addr_t> addrs;
};

}  // namespace

ViStatus resolve_host(const std::string& host, std::uint16_t port, const deadline_t& dl, std::vector<sock_addr_t>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) == 0) {
    collect(res, out);
    freeaddrinfo(res);
    return out.empty() ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS;
  }

  // Shared with the helper, which keeps its copy after a timed-out caller returns, so its late
  // writes still land in live state; host and service are copied into the lambda for the same
  // reason.
  auto job = std::make_shared<lookup_t>();
  try {
    std::thread([job, host, service] {
      addrinfo h{};
      h.ai_family = AF_UNSPEC;
      h.ai_socktype = SOCK_STREAM;
      h.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
      addrinfo* r = nullptr;
      int rc = getaddrinfo(host.c_str(), service.c_str(), &h, &r);
      std::vector<sock_addr_t> addrs;
      if (rc == 0) {
        collect(r, addrs);
        freeaddrinfo(r);
      }
      std::lock_guard<std::mutex> g(job->lock);
      job->rc = rc;
      job->addrs = std::move(addrs);
      job->done = true;
      job->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return VI_ERROR_ALLOC;
  }
  std::unique_lock<std::mutex> g(job->lock);
  // Rechecks done after every wake, which covers spurious wakeups; an infinite deadline waits
  // without a limit.
  while (!job->done) {
    int left = dl.remaining_ms();
    if (left == 0) return VI_ERROR_TMO;
    if (left < 0) {
      job->done_cv.wait(g);
    } else {
      job->done_cv.wait_for(g, std::chrono::milliseconds(left));
    }
  }
  if (job->rc != 0 || job->addrs.empty()) return VI_ERROR_RSRC_NFOUND;
  out = job->addrs;
  return VI_SUCCESS;
}

int wait_fd(int fd, short events, const deadline_t& dl) {
  while (true) {
    pollfd p{fd, events, 0};
    // remaining_ms gives -1 for no limit, which poll takes as waiting forever.
    int rc = poll(&p, 1, dl.remaining_ms());
    if (rc > 0) return p.revents;
    if (rc == 0) {
      // A zero return before the deadline is polled again with the time left.
      if (dl.expired()) return 0;
      continue;
    }
    // An interrupted poll is retried with the remaining time computed afresh.
    if (errno != EINTR) return -1;
  }
}

int connect_tcp(const std::string& host, std::uint16_t port, const deadline_t& dl, ViStatus& st) {
  std::vector<sock_addr_t> addrs;
  st = resolve_host(host, port, dl, addrs);
  if (st != VI_SUCCESS) return -1;
  // Starts as not found; a failed socket or a timeout overwrites it, so after the loop it tells
  // the last failure.
  st = VI_ERROR_RSRC_NFOUND;
  for (const auto& a : addrs) {
    int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      st = VI_ERROR_SYSTEM_ERROR;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    // An interrupted connect carries on in the background, so it is awaited like one in progress.
    if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
      int ev = wait_fd(fd, POLLOUT, dl);
      if (ev > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writability alone does not mean success; SO_ERROR holds the connect result.
        rc = (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
      } else {
        rc = -1;
        // Only a timeout changes the status; a poll error just moves to the next address.
        if (ev == 0) st = VI_ERROR_TMO;
      }
    }
    if (rc == 0) {
      st = VI_SUCCESS;
      return fd;
    }
    close(fd);
    // No later address is tried once the deadline has passed.
    if (dl.expired()) {
      st = VI_ERROR_TMO;
      break;
    }
  }
  return -1;
}

}  // namespace visa_detail
