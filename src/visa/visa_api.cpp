// Session table and the VISA entry points.  Every object (resource manager,
// instrument session, find list) lives in one table under one lock; I/O on
// an instrument session is serialised by that session's own lock, so many
// threads can work on different sessions at once.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "visa/visa.h"
#include "visa/visa_backend.h"
#include "visa/visa_rsrc.h"
#include "visa/visa_test_backend.h"

namespace visa_detail {
namespace {

constexpr ViUInt32 default_tmo_ms = 2000;

enum class obj_kind_t { rm, instr, find };

struct object_t {
  obj_kind_t kind = obj_kind_t::rm;
  ViSession parent = 0;
  std::atomic<ViUInt32> tmo_ms{default_tmo_ms};
  std::mutex io_lock;  // guards backend and the find list cursor
  std::unique_ptr<backend_session_t> backend;
  std::vector<std::string> found;
  std::size_t next = 0;
};

class table_t {
 public:
  ViObject add(std::shared_ptr<object_t> obj) {
    std::lock_guard<std::mutex> g(m_lock);
    // Handles are not reused soon, so a stale handle does not reach a new session.
    do {
      ++m_next;
    } while (m_next == 0 || m_objects.count(m_next) != 0);
    m_objects.emplace(m_next, std::move(obj));
    return m_next;
  }
  std::shared_ptr<object_t> get(ViObject h) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(h);
    return it == m_objects.end() ? nullptr : it->second;
  }
  std::shared_ptr<object_t> take(ViObject h) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(h);
    if (it == m_objects.end()) return nullptr;
    auto obj = std::move(it->second);
    m_objects.erase(it);
    return obj;
  }
  std::vector<std::shared_ptr<object_t>> take_children(ViSession parent) {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::shared_ptr<object_t>> out;
    for (auto it = m_objects.begin(); it != m_objects.end();) {
      if (it->second->parent == parent) {
        out.push_back(std::move(it->second));
        it = m_objects.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

 private:
  std::mutex m_lock;
  std::unordered_map<ViObject, std::shared_ptr<object_t>> m_objects;
  ViObject m_next = 0x1000;
};

table_t& table() {
  static table_t t;
  return t;
}

void release(const std::shared_ptr<object_t>& obj) {
  // Waits for an I/O call in progress on this session (bounded by its time-out).
  std::lock_guard<std::mutex> g(obj->io_lock);
  obj->backend.reset();
  obj->found.clear();
}

std::shared_ptr<object_t> get_rm(ViSession s) {
  auto obj = table().get(s);
  return (obj && obj->kind == obj_kind_t::rm) ? obj : nullptr;
}

void copy_desc(ViChar desc[], const std::string& s) {
  if (desc == nullptr) return;
  std::size_t n = std::min<std::size_t>(s.size(), VI_FIND_BUFLEN - 1);
  std::memcpy(desc, s.data(), n);
  desc[n] = '\0';
}

ViStatus open_backend(const rsrc_t& r, ViUInt32 tmo, std::unique_ptr<backend_session_t>& out) {
  switch (r.kind) {
    case rsrc_kind_t::tcpip_socket:
      return open_socket(r, tmo, out);
    case rsrc_kind_t::tcpip_instr:
      return open_vxi11(r, tmo, out);
    case rsrc_kind_t::usb_instr:
      return open_usbtmc(r, tmo, out);
    case rsrc_kind_t::test:
      return open_test(r, out);
  }
  return VI_ERROR_INV_RSRC_NAME;
}

// The checks, locking and count reporting of viRead and viWrite; io moves
// the bytes on the session's backend under its I/O lock.
template <typename Io>
ViStatus instr_io(ViSession vi, bool have_buf, ViUInt32 cnt, ViUInt32* retCnt, Io io) {
  if (retCnt != nullptr) *retCnt = 0;
  auto obj = table().get(vi);
  if (!obj) return VI_ERROR_INV_OBJECT;
  if (obj->kind != obj_kind_t::instr) return VI_ERROR_NSUP_OPER;
  if (!have_buf && cnt != 0) return VI_ERROR_USER_BUF;
  std::lock_guard<std::mutex> g(obj->io_lock);
  if (!obj->backend) return VI_ERROR_INV_OBJECT;
  ViUInt32 moved = 0;
  ViStatus st = io(*obj->backend, &moved, obj->tmo_ms.load());
  if (retCnt != nullptr) *retCnt = moved;
  return st;
}

}  // namespace
}  // namespace visa_detail

using namespace visa_detail;

ViStatus viOpenDefaultRM(ViSession* sesn) {
  if (sesn == nullptr) return VI_ERROR_USER_BUF;
  *sesn = VI_NULL;
  auto obj = std::make_shared<object_t>();
  obj->kind = obj_kind_t::rm;
  *sesn = table().add(std::move(obj));
  return VI_SUCCESS;
}

ViStatus viFindRsrc(ViSession sesn, const char* expr, ViFindList* vi, ViUInt32* retCnt, ViChar desc[]) {
  if (vi != nullptr) *vi = VI_NULL;
  if (retCnt != nullptr) *retCnt = 0;
  copy_desc(desc, "");
  auto rm = get_rm(sesn);
  if (!rm) return table().get(sesn) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
  if (expr == nullptr) return VI_ERROR_INV_EXPR;
  find_expr_t fx;
  ViStatus st = fx.compile(expr);
  if (st != VI_SUCCESS) return st;

  auto obj = std::make_shared<object_t>();
  obj->kind = obj_kind_t::find;
  obj->parent = sesn;
  for (auto& name : find_usbtmc()) {
    if (fx.matches(name)) obj->found.push_back(name);
  }
  // Listed test devices take part in every search, so that code with a
  // fixed search expression can be tested against them.
  for (auto& name : visa_test::listed_devices()) obj->found.push_back(name);

  // No match still gives a valid (empty) list with VI_SUCCESS: callers
  // close the list they were given.
  if (!obj->found.empty()) {
    copy_desc(desc, obj->found[0]);
    obj->next = 1;
  }
  ViUInt32 count = static_cast<ViUInt32>(obj->found.size());
  ViFindList h = table().add(std::move(obj));
  if (vi != nullptr) *vi = h;
  if (retCnt != nullptr) *retCnt = count;
  return VI_SUCCESS;
}

ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
  copy_desc(desc, "");
  auto obj = table().get(vi);
  if (!obj) return VI_ERROR_INV_OBJECT;
  if (obj->kind != obj_kind_t::find) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> g(obj->io_lock);
  if (obj->next >= obj->found.size()) return VI_ERROR_RSRC_NFOUND;
  copy_desc(desc, obj->found[obj->next++]);
  return VI_SUCCESS;
}

ViStatus viParseRsrc(ViSession sesn, const char* rsrcName, ViUInt16* intfType, ViUInt16* intfNum) {
  auto rm = get_rm(sesn);
  if (!rm) return table().get(sesn) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
  if (rsrcName == nullptr) return VI_ERROR_INV_RSRC_NAME;
  rsrc_t r;
  ViStatus st = parse_rsrc(rsrcName, r);
  if (st != VI_SUCCESS) return st;
  ViUInt16 type = VI_INTF_TCPIP;
  if (r.kind == rsrc_kind_t::usb_instr) type = VI_INTF_USB;
  if (r.kind == rsrc_kind_t::test) type = VI_INTF_ARBEL_TEST;
  if (intfType != nullptr) *intfType = type;
  if (intfNum != nullptr) *intfNum = r.intf_num;
  return VI_SUCCESS;
}

ViStatus viOpen(ViSession sesn, const char* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) {
  (void)timeout;  // time to wait for a lock; locks are not enforced
  if (vi != nullptr) *vi = VI_NULL;
  auto rm = get_rm(sesn);
  if (!rm) return table().get(sesn) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
  if (vi == nullptr) return VI_ERROR_USER_BUF;
  if ((mode & ~(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG)) != 0 ||
      (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) == (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
    return VI_ERROR_INV_ACC_MODE;
  }
  if (name == nullptr) return VI_ERROR_INV_RSRC_NAME;
  rsrc_t r;
  ViStatus st = parse_rsrc(name, r);
  if (st != VI_SUCCESS) return st;
  auto obj = std::make_shared<object_t>();
  obj->kind = obj_kind_t::instr;
  obj->parent = sesn;
  st = open_backend(r, default_tmo_ms, obj->backend);
  if (st != VI_SUCCESS) return st;
  // The resource manager may have been closed meanwhile; its children go with it.
  if (!get_rm(sesn)) {
    release(obj);
    return VI_ERROR_INV_OBJECT;
  }
  *vi = table().add(std::move(obj));
  return VI_SUCCESS;
}

ViStatus viClose(ViObject vi) {
  if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
  auto obj = table().take(vi);
  if (!obj) return VI_ERROR_INV_OBJECT;
  if (obj->kind == obj_kind_t::rm) {
    for (auto& child : table().take_children(vi)) release(child);
  }
  release(obj);
  return VI_SUCCESS;
}

ViStatus viRead(ViSession vi, unsigned char* buf, ViUInt32 cnt, ViUInt32* retCnt) {
  return instr_io(vi, buf != nullptr, cnt, retCnt, [&](backend_session_t& b, ViUInt32* got, ViUInt32 tmo) {
    return b.read(buf, cnt, got, tmo);
  });
}

ViStatus viWrite(ViSession vi, const unsigned char* buf, ViUInt32 cnt, ViUInt32* retCnt) {
  return instr_io(vi, buf != nullptr, cnt, retCnt, [&](backend_session_t& b, ViUInt32* done, ViUInt32 tmo) {
    return b.write(buf, cnt, done, tmo);
  });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  auto obj = table().get(vi);
  if (!obj) return VI_ERROR_INV_OBJECT;
  if (attrName != VI_ATTR_TMO_VALUE || obj->kind != obj_kind_t::instr) return VI_ERROR_NSUP_ATTR;
  if (attrValue > VI_TMO_INFINITE) return VI_ERROR_NSUP_ATTR_STATE;
  obj->tmo_ms.store(static_cast<ViUInt32>(attrValue));
  return VI_SUCCESS;
}

ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  auto obj = table().get(vi);
  if (!obj) return VI_ERROR_INV_OBJECT;
  if (attrName != VI_ATTR_TMO_VALUE || obj->kind != obj_kind_t::instr) return VI_ERROR_NSUP_ATTR;
  if (attrValue == nullptr) return VI_ERROR_USER_BUF;
  ViUInt32 v = obj->tmo_ms.load();
  std::memcpy(attrValue, &v, sizeof v);
  return VI_SUCCESS;
}
