// Stand-in for an instrument that hears the VXI-11 discovery broadcast:
// listens on 127.255.255.255:111 and answers every datagram with a fixed
// reply from its own unicast address.  Loopback needs a broadcast address
// first (ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace arbel_test {

class bcast_responder_t {
 public:
  // `keep_xid`: the request's xid goes into the first four bytes of the reply.
  bcast_responder_t(const std::string& address, std::string reply, bool keep_xid);
  ~bcast_responder_t();
  bcast_responder_t(const bcast_responder_t&) = delete;
  bcast_responder_t& operator=(const bcast_responder_t&) = delete;

  bool ok() const { return m_ok; }
  int heard() const { return m_heard.load(); }

  // An accepted portmapper GETPORT reply carrying `port`, xid 0.
  static std::string getport_reply(std::uint32_t port);

 private:
  void run();

  std::string m_reply;
  bool m_keep_xid;
  bool m_ok = false;
  int m_bcast = -1;
  int m_uni = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_heard{0};
  std::thread m_thread;
};

}  // namespace arbel_test
