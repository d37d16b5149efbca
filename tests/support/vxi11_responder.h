// Minimal VXI-11 instrument for tests: a portmapper (GETPORT, version 2) on
// <address>:111 and the core channel on a free port, served by one thread.
// Needs the private network namespace of NETNS tests for port 111.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/loop_server.h"

namespace arbel_test {

class vxi11_responder_t : public loop_server_t {
 public:
  enum class fault_t {
    none,
    stall,          // link created, then no core call is answered
    drop,           // close the connection on the next device_write
    absurd_length,  // device_read replies announce a 2 GB data block
    refuse_link,    // create_link fails with error 3 (device not accessible)
    unregistered,   // the portmapper knows no core channel (port 0)
    reset,          // once linked, reset the connection when any bytes arrive
  };

  explicit vxi11_responder_t(const std::string& address = "127.0.0.1", std::uint16_t portmap_port = 111);
  ~vxi11_responder_t() override;

  std::string resource(const std::string& device = "") const;  // "TCPIP0::<address>[::device]::INSTR"
  std::uint16_t core_port() const { return bound_port(m_core); }

  // A complete message (END seen), without a trailing line feed, equal to
  // `line` queues `reply`.  Unscripted queries ("?") are echoed with "\n".
  void on(const std::string& line, const std::string& reply);
  void set_fault(fault_t fault);
  void set_max_recv_size(std::uint32_t bytes);  // announced by create_link
  void set_read_chunk(std::uint32_t bytes);     // at most this much per device_read, 0: no limit

  std::vector<std::string> received() const;     // complete messages
  std::vector<std::string> devices_linked() const;  // device names of create_link, in order
  std::vector<std::uint32_t> write_sizes() const;   // data bytes of every device_write
  int links_open() const;

 protected:
  void on_input(client_t& c) override;
  void on_close(client_t& c) override;

 private:
  struct conn_t {
    std::string record;
    std::string message;
    std::string output;
    int links = 0;
  };
  void _handle(client_t& c, conn_t& k, const std::string& rec);

  std::string m_address;
  int m_portmap = 0;
  int m_core = 0;
  std::map<const client_t*, conn_t> m_conns;
  std::map<std::string, std::string> m_script;
  fault_t m_fault = fault_t::none;
  std::uint32_t m_max_recv = 1024;
  std::uint32_t m_read_chunk = 0;
  std::int32_t m_next_lid = 1;
  int m_links = 0;
  std::vector<std::string> m_received;
  std::vector<std::string> m_devices;
  std::vector<std::uint32_t> m_write_sizes;
};

}  // namespace arbel_test
