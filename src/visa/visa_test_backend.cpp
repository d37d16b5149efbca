/*
 * Implements the scripted test device and the process-wide registry that maps exact resource names
 * to devices. Each recording_device_t guards all its state with one mutex, so a test thread and
 * session calls can use it together. open_test looks a device up by the resource name as given,
 * lets backend_open refuse or count the session, and wraps the device in a test_session_t. That
 * session forwards reads and writes without the time-out and calls backend_close when destroyed.
 * Sessions hold the device by shared pointer, so unregistering or replacing a name leaves sessions
 * already open on the old device.
 */
#include "visa/visa_test_backend.h"

#include <algorithm>
#include <cstring>

#include "visa/visa_backend.h"
#include "visa/visa_rsrc.h"

namespace visa_test {

void recording_device_t::on(const std::string& written, const std::string& reply) {
  std::lock_guard<std::mutex> g(m_lock);
  // operator[] overwrites, so only the newest reply for a given text is kept.
  m_rules[written] = reply;
}

void recording_device_t::queue_reply(const std::string& reply) {
  std::lock_guard<std::mutex> g(m_lock);
  m_replies.push_back(reply);
}

void recording_device_t::fail_writes(int n, ViStatus st) {
  std::lock_guard<std::mutex> g(m_lock);
  // The count is set, not added: fail_writes(2) after fail_writes(3) leaves two failures.
  m_fail_writes = n;
  m_fail_write_status = st;
}

void recording_device_t::fail_reads(int n, ViStatus st) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fail_reads = n;
  m_fail_read_status = st;
}

std::vector<std::string> recording_device_t::writes() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_writes;
}

void recording_device_t::clear_writes() {
  std::lock_guard<std::mutex> g(m_lock);
  m_writes.clear();
  m_write_times.clear();
}

std::vector<std::chrono::steady_clock::time_point> recording_device_t::write_times() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_write_times;
}

int recording_device_t::read_count() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_read_count;
}

void recording_device_t::set_listed(bool listed) {
  std::lock_guard<std::mutex> g(m_lock);
  m_listed = listed;
}

bool recording_device_t::listed() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_listed;
}

void recording_device_t::fail_open(ViStatus st) {
  std::lock_guard<std::mutex> g(m_lock);
  m_open_status = st;
}

int recording_device_t::open_sessions() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_open_sessions;
}

ViStatus recording_device_t::backend_open() {
  std::lock_guard<std::mutex> g(m_lock);
  // A refused open is not counted, and since no session is made, no backend_close follows it
  // either.
  if (m_open_status != VI_SUCCESS) return m_open_status;
  ++m_open_sessions;
  return VI_SUCCESS;
}

void recording_device_t::backend_close() {
  std::lock_guard<std::mutex> g(m_lock);
  --m_open_sessions;
}

ViStatus recording_device_t::backend_write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret) {
  std::lock_guard<std::mutex> g(m_lock);
  *ret = 0;
  // A failed write returns before recording, so writes() and on() rules see nothing of it and *ret
  // stays 0.
  if (m_fail_writes > 0) {
    --m_fail_writes;
    return m_fail_write_status;
  }
  std::string data(reinterpret_cast<const char*>(buf), cnt);
  // Only the whole write matches a rule, byte for byte: "*IDN?\n" does not match a rule for
  // "*IDN?". The reply goes behind any replies already queued.
  auto it = m_rules.find(data);
  if (it != m_rules.end()) m_replies.push_back(it->second);
  m_writes.push_back(std::move(data));
  m_write_times.push_back(std::chrono::steady_clock::now());
  *ret = cnt;
  return VI_SUCCESS;
}

ViStatus recording_device_t::backend_read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret) {
  std::lock_guard<std::mutex> g(m_lock);
  *ret = 0;
  // Counted before the failure check, so failed reads are counted too.
  ++m_read_count;
  if (m_fail_reads > 0) {
    --m_fail_reads;
    return m_fail_read_status;
  }
  if (m_replies.empty()) return VI_ERROR_TMO;
  std::string& front = m_replies.front();
  // Example: with "ABCDE" queued and cnt 2, this read gives "AB" and VI_SUCCESS_MAX_CNT and leaves
  // "CDE"; a next read with cnt 10 gives "CDE" and VI_SUCCESS.
  if (front.size() > cnt) {
    // The rest comes with the next read, as from a real instrument.
    std::memcpy(buf, front.data(), cnt);
    front.erase(0, cnt);
    *ret = cnt;
    return VI_SUCCESS_MAX_CNT;
  }
  // An empty queued reply still counts as a reply: 0 bytes with VI_SUCCESS, and it is dequeued.
  if (!front.empty()) std::memcpy(buf, front.data(), front.size());
  *ret = static_cast<ViUInt32>(front.size());
  m_replies.pop_front();
  return VI_SUCCESS;
}

namespace {

struct registry_t {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<recording_device_t>> devices;
};

registry_t& registry() {
  // A function-local static is built on first use, so the registry exists whenever any caller
  // reaches it.
  static registry_t r;
  return r;
}

class test_session_t : public visa_detail::backend_session_t {
 public:
  explicit test_session_t(std::shared_ptr<recording_device_t> dev) : m_dev(std::move(dev)) {}
  // Pairs with the backend_open that succeeded before this session was made, keeping
  // open_sessions() exact.
  ~test_session_t() override { m_dev->backend_close(); }
  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32) override {
    return m_dev->backend_read(buf, cnt, ret);
  }
  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32) override {
    return m_dev->backend_write(buf, cnt, ret);
  }

 private:
  std::shared_ptr<recording_device_t> m_dev;
};

}  // namespace

std::shared_ptr<recording_device_t> register_device(const std::string& resource) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto dev = std::make_shared<recording_device_t>();
  // The previous device for this name, if any, is dropped from the registry only; sessions holding
  // it keep it alive.
  r.devices[resource] = dev;
  return dev;
}

void unregister_device(const std::string& resource) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.devices.erase(resource);
}

std::shared_ptr<recording_device_t> find_device(const std::string& resource) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.devices.find(resource);
  return it == r.devices.end() ? nullptr : it->second;
}

std::vector<std::string> listed_devices() {
  // Names and devices are copied under the registry lock and listed() is asked after it is
  // released, so the registry lock and a device lock are never held together. The output stays
  // sorted by name because std::map iterates in key order.
  std::vector<std::shared_ptr<recording_device_t>> devs;
  std::vector<std::string> names;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto& [name, dev] : r.devices) {
      names.push_back(name);
      devs.push_back(dev);
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < devs.size(); ++i) {
    if (devs[i]->listed()) out.push_back(names[i]);
  }
  return out;
}

}  // namespace visa_test

namespace visa_detail {

ViStatus open_test(const rsrc_t& r, std::unique_ptr<backend_session_t>& out) {
  // The lookup is an exact string match on the name as given.
  auto dev = visa_test::find_device(r.name);
  if (!dev) return VI_ERROR_RSRC_NFOUND;
  ViStatus st = dev->backend_open();
  if (st != VI_SUCCESS) return st;
  // Made only after backend_open succeeded, so every test_session_t matches one counted open.
  out = std::make_unique<visa_test::test_session_t>(std::move(dev));
  return VI_SUCCESS;
}

}  // namespace visa_detail
