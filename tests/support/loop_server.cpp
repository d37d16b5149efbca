/*
 * Runs one poll-loop thread over a wake pipe, the listening sockets and every accepted client,
 * calling on_input and on_close with m_lock held. Output queued by send_later waits in a client's
 * timed deque until due, then moves into sending and is written without blocking. stop() sets
 * m_stopping, writes to the pipe to break poll, joins the thread and closes the remaining clients.
 * Listeners must be added before start(), since the loop reads m_listeners without the lock.
 */
#include "support/loop_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace arbel_test {

namespace {
constexpr std::size_t max_input = 8u << 20;  // a client flooding us is dropped
}

loop_server_t::loop_server_t() {
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
}

loop_server_t::~loop_server_t() {
  // By now any derived part is destroyed, so on_close calls made here reach only the base version.
  stop();
  for (int fd : m_listeners) close(fd);
  close(m_wake[0]);
  close(m_wake[1]);
}

int loop_server_t::listen_on(const std::string& address, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    int err = errno;
    close(fd);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(err));
  }
  socklen_t len = sizeof sa;
  // With port 0 this reads back the kernel's choice; m_ports stays index-aligned with m_listeners.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  m_listeners.push_back(fd);
  m_ports.push_back(ntohs(sa.sin_port));
  return static_cast<int>(m_listeners.size()) - 1;
}

std::uint16_t loop_server_t::bound_port(int listener) const { return m_ports.at(static_cast<std::size_t>(listener)); }

void loop_server_t::start() { m_thread = std::thread([this] { _run(); }); }

void loop_server_t::stop() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopping = true;
  }
  char b = 1;
  (void)!write(m_wake[1], &b, 1);
  // joinable() lets stop() run twice, as when a derived destructor and this destructor both call
  // it.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& c : m_clients) {
    on_close(*c);
    close(c->fd);
  }
  m_clients.clear();
}

// _flush only moves due entries from the front, so an entry queued behind a later deadline waits
// for it even if its own delay is shorter.
void loop_server_t::send_later(client_t& c, std::string data, int delay_ms) {
  c.timed.emplace_back(clock_t::now() + std::chrono::milliseconds(delay_ms), std::move(data));
}

int loop_server_t::client_count() const { return static_cast<int>(m_clients.size()); }

void loop_server_t::_flush(client_t& c) {
  auto now = clock_t::now();
  while (!c.timed.empty() && c.timed.front().first <= now) {
    c.sending += c.timed.front().second;
    c.timed.pop_front();
  }
  // Sent bytes are dropped from the front in one go, not per send(): huge
  // replies would otherwise cost a copy of the rest for every piece.
  std::size_t off = 0;
  // Example: with 100 bytes pending, send takes 60 and then reports EAGAIN; those 60 are erased
  // and 40 wait for POLLOUT.
  while (off < c.sending.size()) {
    ssize_t n = send(c.fd, c.sending.data() + off, c.sending.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else {
      c.sending.erase(0, off);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      c.close_now = true;
      return;
    }
  }
  c.sending.clear();
  if (c.close_when_sent && c.timed.empty()) c.close_now = true;
}

void loop_server_t::_run() {
  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({m_wake[0], POLLIN, 0});
    for (int l : m_listeners) fds.push_back({l, POLLIN, 0});
    int timeout = -1;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_stopping) return;
      auto now = clock_t::now();
      for (auto& c : m_clients) {
        short ev = POLLIN;
        if (!c->sending.empty()) ev |= POLLOUT;
        if (!c->timed.empty()) {
          // The +1 rounds up the truncated millisecond count so poll does not wake just before the
          // deadline: 2.7 ms left gives 3. Overdue entries clamp to 0, and with no timed output
          // the timeout stays -1, waiting indefinitely.
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->timed.front().first - now).count() + 1;
          ms = std::max<long long>(ms, 0);
          if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        }
        fds.push_back({c->fd, ev, 0});
      }
    }
    int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stopping) return;
    if (fds[0].revents != 0) {
      char buf[64];
      while (read(m_wake[0], buf, sizeof buf) > 0) {
      }
    }
    // fds holds the pipe at 0, listeners at 1..L, then clients in m_clients order; min() skips any
    // client not in this poll set.
    std::size_t base = 1 + m_listeners.size();
    std::size_t known = std::min(m_clients.size(), fds.size() - base);
    for (std::size_t i = 0; i < known; ++i) {
      client_t& c = *m_clients[i];
      short re = fds[base + i].revents;
      // POLLHUP and POLLERR also go through recv, whose 0 or error return marks the client closed.
      if ((re & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[65536];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          if (c.in.size() > max_input) {
            c.close_now = true;
          } else {
            on_input(c);
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          c.close_now = true;
        }
      }
      // Flushing here, not only on POLLOUT, sends replies the handler just queued and timed output
      // that became due.
      if (!c.close_now) _flush(c);
    }
    // Closed clients are erased only after the loop above, so indices into fds stay aligned with
    // m_clients while it runs.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      if ((*it)->close_now) {
        on_close(**it);
        close((*it)->fd);
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t l = 0; l < m_listeners.size(); ++l) {
      if (fds[1 + l].revents == 0) continue;
      // Take every pending connection: a full backlog would make clients
      // wait for SYN retransmissions.
      int fd;
      while ((fd = accept4(m_listeners[l], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<client_t>();
        c->fd = fd;
        c->listener = static_cast<int>(l);
        m_clients.push_back(std::move(c));
      }
    }
  }
}

}  // namespace arbel_test
