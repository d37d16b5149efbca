// A small single-threaded poll loop serving TCP clients, the base of the
// test servers.  Handlers run on the loop thread with m_lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arbel_test {

class loop_server_t {
 public:
  loop_server_t();
  virtual ~loop_server_t();
  loop_server_t(const loop_server_t&) = delete;
  loop_server_t& operator=(const loop_server_t&) = delete;

 protected:
  using clock_t = std::chrono::steady_clock;

  struct client_t {
    int fd = -1;
    int listener = 0;          // index returned by listen_on()
    std::string in;            // received, not yet consumed by the handler
    std::deque<std::pair<clock_t::time_point, std::string>> timed;  // queued output
    std::string sending;       // output being sent
    bool close_when_sent = false;
    bool close_now = false;
  };

  // Listens on address:port (0 picks a free port); returns the listener
  // index.  Throws std::runtime_error when the address cannot be bound.
  int listen_on(const std::string& address, std::uint16_t port);
  std::uint16_t bound_port(int listener) const;
  void start();
  // Derived classes call stop() first in their destructor.
  void stop();

  virtual void on_input(client_t& c) = 0;
  virtual void on_close(client_t&) {}
  void send_later(client_t& c, std::string data, int delay_ms);
  int client_count() const;  // with m_lock held

  mutable std::mutex m_lock;

 private:
  void _run();
  void _flush(client_t& c);

  std::vector<int> m_listeners;
  std::vector<std::uint16_t> m_ports;
  std::vector<std::unique_ptr<client_t>> m_clients;  // loop thread only (count read under m_lock)
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  bool m_stopping = false;  // under m_lock
};

}  // namespace arbel_test
