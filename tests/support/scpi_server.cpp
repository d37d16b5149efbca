/*
 * Serves newline-terminated text lines. Each line, stripped of a trailing CR, is recorded in
 * m_received and answered by the fault mode, then the script, then the handler, otherwise by
 * echoing queries. Setters take m_lock, which on_input runs under, so a test can change behaviour
 * while clients are connected.
 */
#include "support/scpi_server.h"

namespace arbel_test {

scpi_server_t::scpi_server_t(const std::string& address, std::uint16_t port) : m_address(address) {
  listen_on(address, port);
  start();
}

scpi_server_t::~scpi_server_t() { stop(); }

std::string scpi_server_t::resource() const {
  return "TCPIP0::" + m_address + "::" + std::to_string(port()) + "::SOCKET";
}

void scpi_server_t::on(const std::string& line, const std::string& reply) {
  std::lock_guard<std::mutex> g(m_lock);
  // Matched against the whole line after CR stripping; a repeated line replaces the earlier reply.
  m_script[line] = reply;
}

void scpi_server_t::set_handler(std::function<std::string(const std::string&)> handler) {
  std::lock_guard<std::mutex> g(m_lock);
  m_handler = std::move(handler);
}

void scpi_server_t::set_fault(fault_t fault, std::size_t fault_size) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fault = fault;
  m_fault_size = fault_size;
}

void scpi_server_t::set_delay_ms(int ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_delay_ms = ms;
}

void scpi_server_t::set_split(std::size_t bytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_split = bytes;
}

std::vector<std::string> scpi_server_t::received() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

int scpi_server_t::connections() const {
  std::lock_guard<std::mutex> g(m_lock);
  return client_count();
}

void scpi_server_t::on_input(client_t& c) {
  std::size_t lf;
  while ((lf = c.in.find('\n')) != std::string::npos) {
    std::string line = c.in.substr(0, lf);
    c.in.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_received.push_back(line);
    std::string reply;
    switch (m_fault) {
      case fault_t::stall:
        // Stall records the line but never answers it.
        continue;
      case fault_t::drop:
        c.close_now = true;
        // Lines already buffered after this one are discarded unrecorded.
        c.in.clear();
        return;
      case fault_t::huge_reply:
        if (line.find('?') != std::string::npos) reply = std::string(m_fault_size, 'H') + "\n";
        break;
      case fault_t::none: {
        auto it = m_script.find(line);
        if (it != m_script.end()) {
          reply = it->second;
        } else if (m_handler) {
          reply = m_handler(line);
        } else if (line.find('?') != std::string::npos) {
          reply = line + "\n";
        }
        break;
      }
    }
    // An empty reply, including one returned by the handler, sends nothing.
    if (reply.empty()) continue;
    if (m_split == 0) {
      send_later(c, std::move(reply), m_delay_ms);
    } else {
      int at = m_delay_ms;
      // Pieces go out 2 ms apart: the reply ABCDE plus a newline, split 4 with delay 10, sends
      // ABCD at 10 ms and E with the newline at 12 ms.
      for (std::size_t i = 0; i < reply.size(); i += m_split, at += 2) send_later(c, reply.substr(i, m_split), at);
    }
  }
}

}  // namespace arbel_test
