// Recording backend for tests: "TEST..." resources open a session on a
// device object that the test registered.  Every write is recorded byte for
// byte and reads are answered from a script, so tests can check the exact
// wire text a caller produces without an instrument.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "visa/visa.h"

namespace visa_test {

class recording_device_t {
 public:
  // When exactly `written` is written, `reply` is queued for the next read.
  // A later on() for the same text replaces the earlier reply.
  void on(const std::string& written, const std::string& reply);
  // The next read returns `reply` whatever was written.
  void queue_reply(const std::string& reply);
  // The next n writes (reads) fail with `st` and transfer nothing; a failed
  // write is not recorded and triggers no on() rule.
  void fail_writes(int n, ViStatus st = VI_ERROR_TMO);
  void fail_reads(int n, ViStatus st = VI_ERROR_TMO);
  // Every successful write's exact bytes, in order.
  std::vector<std::string> writes() const;
  void clear_writes();
  // When each of writes() arrived (steady clock), in the same order.
  std::vector<std::chrono::steady_clock::time_point> write_times() const;
  // Every viRead call, failed ones included.  A read with nothing queued
  // returns VI_ERROR_TMO at once with 0 bytes; a reply longer than the
  // buffer gives VI_SUCCESS_MAX_CNT and the rest with the next read.
  int read_count() const;
  // viFindRsrc lists the resource only when this is set.
  void set_listed(bool listed);
  bool listed() const;
  // Fails viOpen of this resource with `st` (0 opens normally).
  void fail_open(ViStatus st);
  // Sessions currently open on this device.
  int open_sessions() const;

  // Backend side, used by the sessions.
  ViStatus backend_open();
  void backend_close();
  ViStatus backend_write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret);
  ViStatus backend_read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret);

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::string> m_rules;
  std::deque<std::string> m_replies;
  std::vector<std::string> m_writes;
  std::vector<std::chrono::steady_clock::time_point> m_write_times;
  int m_fail_writes = 0;
  ViStatus m_fail_write_status = VI_ERROR_TMO;
  int m_fail_reads = 0;
  ViStatus m_fail_read_status = VI_ERROR_TMO;
  int m_read_count = 0;
  bool m_listed = false;
  ViStatus m_open_status = VI_SUCCESS;
  int m_open_sessions = 0;
};

// Registers (or replaces) the device behind an exact resource name such as
// "TEST0::N605X::INSTR"; sessions already open keep the device they opened.
std::shared_ptr<recording_device_t> register_device(const std::string& resource);
void unregister_device(const std::string& resource);

// Backend side: the device registered under `resource`, or null.
std::shared_ptr<recording_device_t> find_device(const std::string& resource);
// Backend side: names of the devices with set_listed(true), sorted.
std::vector<std::string> listed_devices();

}  // namespace visa_test
