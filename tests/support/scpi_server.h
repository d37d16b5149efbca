// Loopback raw-SCPI server for tests and benchmarks: line based, replies
// from a script, with fault modes.  Runs on its own thread; listen only on
// 127.0.0.x inside the test's network namespace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/loop_server.h"

namespace arbel_test {

class scpi_server_t : public loop_server_t {
 public:
  enum class fault_t {
    none,
    stall,       // read everything, never answer
    drop,        // close the connection when the next line arrives
    huge_reply,  // answer every query with fault_size bytes and a line feed
  };

  // Port 0 picks a free port.
  explicit scpi_server_t(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~scpi_server_t() override;

  std::uint16_t port() const { return bound_port(0); }
  std::string address() const { return m_address; }
  std::string resource() const;  // "TCPIP0::<address>::<port>::SOCKET"

  // A received line (without its line feed) equal to `line` is answered
  // with `reply`, sent exactly as given.
  void on(const std::string& line, const std::string& reply);
  // Answers lines without a script entry; by default queries ("?" in the
  // line) get "<line>\n" echoed and other lines no answer.
  void set_handler(std::function<std::string(const std::string&)> handler);
  void set_fault(fault_t fault, std::size_t fault_size = 0);
  void set_delay_ms(int ms);
  // Splits each reply into pieces of this many bytes, sent 2 ms apart.
  void set_split(std::size_t bytes);

  std::vector<std::string> received() const;  // every line, in order
  int connections() const;                     // currently connected clients

 protected:
  void on_input(client_t& c) override;

 private:
  std::string m_address;
  std::map<std::string, std::string> m_script;
  std::function<std::string(const std::string&)> m_handler;
  fault_t m_fault = fault_t::none;
  std::size_t m_fault_size = 0;
  int m_delay_ms = 0;
  std::size_t m_split = 0;
  std::vector<std::string> m_received;
};

}  // namespace arbel_test
