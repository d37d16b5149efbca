#include "support/bcast_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace arbel_test {

namespace {
// Emits big-endian bytes, high byte first: 0x01020304 gives 01 02 03 04.
std::string be32s(std::uint32_t v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
  return s;
}
}  // namespace

bcast_responder_t::bcast_responder_t(const std::string& address, std::string reply, bool keep_xid)
    : m_reply(std::move(reply)), m_keep_xid(keep_xid) {
  m_bcast = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(m_bcast, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(111);
  inet_pton(AF_INET, "127.255.255.255", &sa.sin_addr);
  m_ok = bind(m_bcast, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  m_uni = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sa.sin_port = 0;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  m_ok = m_ok && bind(m_uni, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  m_thread = std::thread([this] { run(); });
}

// The thread is joined before the sockets close, so run() never touches a closed descriptor;
// stopping can take up to one 50 ms poll.
bcast_responder_t::~bcast_responder_t() {
  m_stop = true;
  m_thread.join();
  close(m_bcast);
  close(m_uni);
}

std::string bcast_responder_t::getport_reply(std::uint32_t port) {
  // Seven big-endian words with the xid first and port last; port 1024 ends in 00 00 04 00.
  return be32s(0) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(port);
}

void bcast_responder_t::run() {
  while (!m_stop) {
    pollfd p{m_bcast, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[1500];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(m_bcast, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    // Datagrams under four bytes hold no full xid and are neither counted nor answered.
    if (n < 4) continue;
    ++m_heard;
    std::string r = m_reply;
    if (m_keep_xid && r.size() >= 4) r.replace(0, 4, buf, 4);
    sendto(m_uni, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
  }
}

}  // namespace arbel_test
