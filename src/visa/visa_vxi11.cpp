// TCPIP INSTR: VXI-11 core channel over ONC-RPC (libtirpc, XDR generated
// from vxi11/vxi11_core.x).  Every step, the portmapper lookup included, is
// bounded by the session time-out plus a small margin, never by the RPC
// library's 25 s default.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <rpc/rpc.h>
// after rpc.h, which it needs
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "visa/visa_backend.h"
#include "visa/visa_net.h"
#include "visa/visa_rsrc.h"
#include "visa/vxi11/vxi11_xdr_mt.h"

namespace visa_detail {
namespace {

// Procedure numbers of the core channel and the portmapper.
constexpr rpcproc_t proc_create = 10;
constexpr rpcproc_t proc_write = 11;
constexpr rpcproc_t proc_read = 12;
constexpr rpcproc_t proc_destroy = 23;
constexpr rpcproc_t proc_getport = 3;
constexpr rpcprog_t prog_portmap = 100000;
constexpr rpcvers_t vers_portmap = 2;
constexpr std::uint16_t port_portmap = 111;

constexpr long flag_end = 0x08;
constexpr long reason_chr = 0x02;
constexpr long reason_end = 0x04;

// The RPC wait exceeds the instrument's own I/O time-out by this much, so
// that the instrument's time-out reply arrives before ours expires.
constexpr ViUInt32 rpc_margin_ms = 500;
constexpr ViUInt32 close_tmo_ms = 1000;

// libtirpc writes with write(2): a peer that reset the connection would
// raise SIGPIPE.  A thread that keeps SIGPIPE blocked itself (the remote
// service threads do) pays nothing per call; any other thread has it blocked
// for the call.  Either way a SIGPIPE raised by a failed call is swallowed,
// so that nobody receives it later.
class sigpipe_guard_t {
 public:
  sigpipe_guard_t() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    if (t_blocked_by_thread < 0) {
      sigset_t cur;
      pthread_sigmask(SIG_BLOCK, nullptr, &cur);
      t_blocked_by_thread = sigismember(&cur, SIGPIPE) == 1 ? 1 : 0;
    }
    if (t_blocked_by_thread == 1) return;
    m_guarding = true;
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    m_was_pending = pending();
  }
  ~sigpipe_guard_t() {
    if (m_guarding) {
      if (!m_was_pending) swallow();
      pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
  }
  // After a failed call on a thread that blocks SIGPIPE itself.
  void failed() {
    if (!m_guarding) swallow();
  }

 private:
  static bool pending() {
    sigset_t pend;
    sigpending(&pend);
    return sigismember(&pend, SIGPIPE) == 1;
  }
  void swallow() {
    if (pending()) {
      timespec zero{};
      sigtimedwait(&m_set, nullptr, &zero);
    }
  }

  // -1 not yet known, 0 no, 1 yes: a thread's own mask is taken to stay put.
  static thread_local int t_blocked_by_thread;
  sigset_t m_set;
  sigset_t m_old;
  bool m_guarding = false;
  bool m_was_pending = false;
};
thread_local int sigpipe_guard_t::t_blocked_by_thread = -1;

timeval to_timeval(ViUInt32 ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// A connected RPC client on its own socket.
class rpc_link_t {
 public:
  rpc_link_t() = default;
  ~rpc_link_t() { reset(); }
  rpc_link_t(const rpc_link_t&) = delete;
  rpc_link_t& operator=(const rpc_link_t&) = delete;

  ViStatus connect(const std::string& host, std::uint16_t port, rpcprog_t prog, rpcvers_t vers, const deadline_t& dl) {
    ViStatus st = VI_SUCCESS;
    m_fd = connect_tcp(host, port, dl, st);
    if (m_fd < 0) return st;
    // libtirpc polls before it reads but writes blindly: use a blocking
    // socket whose send time-out is set per call.
    int fl = fcntl(m_fd, F_GETFL);
    fcntl(m_fd, F_SETFL, fl & ~O_NONBLOCK);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return VI_ERROR_RSRC_NFOUND;
    netbuf nb{};
    nb.buf = &peer;
    nb.len = len;
    nb.maxlen = sizeof peer;
    m_clnt = clnt_vc_create(m_fd, &nb, prog, vers, 0, 0);
    return m_clnt != nullptr ? VI_SUCCESS : VI_ERROR_ALLOC;
  }

  // One call, waiting at most wait_ms (VI_TMO_INFINITE: a day).
  clnt_stat call(rpcproc_t proc, xdrproc_t in, void* args, xdrproc_t out, void* res, ViUInt32 wait_ms) {
    if (m_clnt == nullptr) return RPC_CANTSEND;
    const ViUInt32 ms = std::max<ViUInt32>(wait_ms == VI_TMO_INFINITE ? 86400000u : wait_ms, 1);
    timeval tv = to_timeval(ms);
    // Consecutive calls mostly wait the same whole milliseconds: the
    // settings then stay (each costs system calls, libtirpc's control masks
    // every signal twice).  Once set, the client's time-out overrides the
    // one passed to clnt_call.
    if (ms != m_wait_ms) {
      clnt_control(m_clnt, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
      setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      m_wait_ms = ms;
    }
    sigpipe_guard_t guard;
    const clnt_stat st = clnt_call(m_clnt, proc, in, static_cast<char*>(args), out, static_cast<char*>(res), tv);
    if (st != RPC_SUCCESS) guard.failed();
    return st;
  }

  void reset() {
    if (m_clnt != nullptr) {
      clnt_destroy(m_clnt);
      m_clnt = nullptr;
    }
    if (m_fd >= 0) {
      close(m_fd);
      m_fd = -1;
    }
    m_wait_ms = 0;
  }

 private:
  int m_fd = -1;
  CLIENT* m_clnt = nullptr;
  ViUInt32 m_wait_ms = 0;  // call and send time-out in force; 0 = none set yet
};

ViUInt32 rpc_wait(const deadline_t& dl) {
  int left = dl.remaining_ms();
  if (left < 0) return VI_TMO_INFINITE;
  return static_cast<ViUInt32>(left) + rpc_margin_ms;
}

u_long io_timeout(const deadline_t& dl) {
  int left = dl.remaining_ms();
  return left < 0 ? 0xFFFFFFFFul : static_cast<u_long>(left);
}

ViStatus device_error(long err) {
  switch (err) {
    case 0:
      return VI_SUCCESS;
    case 4:  // invalid link identifier
      return VI_ERROR_CONN_LOST;
    case 11:  // device locked by another link
      return VI_ERROR_RSRC_LOCKED;
    case 15:  // I/O time-out
      return VI_ERROR_TMO;
    case 8:  // operation not supported
      return VI_ERROR_NSUP_OPER;
    default:  // 17 I/O error, 23 abort, 5 parameter error, ...
      return VI_ERROR_IO;
  }
}

class vxi11_session_t : public backend_session_t {
 public:
  ~vxi11_session_t() override {
    if (!m_lost && m_linked) {
      Device_Link lid = m_lid;
      Device_Error err{};
      m_core.call(proc_destroy, reinterpret_cast<xdrproc_t>(xdr_Device_Link), &lid,
                  reinterpret_cast<xdrproc_t>(xdr_Device_Error), &err, close_tmo_ms);
    }
  }

  ViStatus open(const rsrc_t& r, ViUInt32 tmo_ms) {
    deadline_t dl(tmo_ms);
    std::uint16_t port = 0;
    ViStatus st = _lookup_port(r.host, dl, port);
    if (st != VI_SUCCESS) return st;
    st = m_core.connect(r.host, port, DEVICE_CORE, DEVICE_CORE_VERSION, dl);
    if (st != VI_SUCCESS) return st;

    Create_LinkParms p{};
    p.clientId = static_cast<long>(reinterpret_cast<std::uintptr_t>(this) & 0x7FFFFFFF);
    p.lockDevice = FALSE;
    p.lock_timeout = 0;
    p.device = const_cast<char*>(r.device.c_str());
    Create_LinkResp resp{};
    clnt_stat cs = m_core.call(proc_create, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &p,
                               reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &resp, rpc_wait(dl));
    if (cs != RPC_SUCCESS) return cs == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
    if (resp.error != 0) return VI_ERROR_RSRC_NFOUND;
    m_lid = resp.lid;
    m_linked = true;
    // At least 1024 bytes per the protocol; no more than our decoder takes.
    m_max_recv = resp.maxRecvSize == 0 ? 1024 : std::min<u_long>(resp.maxRecvSize, VXI11_MAX_DATA);
    return VI_SUCCESS;
  }

  ViStatus read(unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    deadline_t dl(tmo_ms);
    ViUInt32 got = 0;
    // Even VI_TMO_IMMEDIATE makes one attempt.
    for (bool first = true;; first = false) {
      if (!m_pending.empty()) {
        std::size_t n = std::min<std::size_t>(m_pending.size(), cnt - got);
        std::memcpy(buf + got, m_pending.data(), n);
        m_pending.erase(0, n);
        got += static_cast<ViUInt32>(n);
        *ret = got;
        if (m_pending.empty() && m_pending_end) {
          m_pending_end = false;
          return VI_SUCCESS;
        }
        if (got == cnt) return VI_SUCCESS_MAX_CNT;
      }
      if (got == cnt) return VI_SUCCESS_MAX_CNT;
      if (m_lost) return VI_ERROR_CONN_LOST;
      if (!first && dl.expired()) return VI_ERROR_TMO;

      Device_ReadParms p{};
      p.lid = m_lid;
      p.requestSize = cnt - got;
      p.io_timeout = io_timeout(dl);
      p.lock_timeout = 0;
      p.flags = 0;
      p.termChar = '\n';
      Device_ReadResp resp{};
      clnt_stat cs = m_core.call(proc_read, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &p,
                                 reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt), &resp, rpc_wait(dl));
      if (cs != RPC_SUCCESS) {
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt), reinterpret_cast<char*>(&resp));
        return _rpc_failure(cs);
      }
      ViStatus st = device_error(resp.error);
      std::size_t n = resp.data.data_len;
      std::size_t fit = std::min<std::size_t>(n, cnt - got);
      if (fit > 0) std::memcpy(buf + got, resp.data.data_val, fit);
      got += static_cast<ViUInt32>(fit);
      *ret = got;
      long reason = resp.reason;
      if (n > fit) {
        // More than we asked for: keep it for the next read.
        m_pending.assign(resp.data.data_val + fit, n - fit);
        m_pending_end = (reason & reason_end) != 0;
      }
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt), reinterpret_cast<char*>(&resp));
      if (st != VI_SUCCESS) {
        if (st == VI_ERROR_CONN_LOST) m_lost = true;
        return st;
      }
      if (!m_pending.empty()) return VI_SUCCESS_MAX_CNT;
      if ((reason & reason_end) != 0) return VI_SUCCESS;
      if ((reason & reason_chr) != 0) return VI_SUCCESS_TERM_CHAR;
      // Otherwise the instrument sent part of the message: ask for the rest.
      if (got == cnt) return VI_SUCCESS_MAX_CNT;
    }
  }

  ViStatus write(const unsigned char* buf, ViUInt32 cnt, ViUInt32* ret, ViUInt32 tmo_ms) override {
    *ret = 0;
    if (m_lost) return VI_ERROR_CONN_LOST;
    deadline_t dl(tmo_ms);
    ViUInt32 sent = 0;
    bool first = true;
    do {
      if (!first && dl.expired()) return VI_ERROR_TMO;
      first = false;
      ViUInt32 n = static_cast<ViUInt32>(std::min<u_long>(cnt - sent, m_max_recv));
      Device_WriteParms p{};
      p.lid = m_lid;
      p.io_timeout = io_timeout(dl);
      p.lock_timeout = 0;
      p.flags = (sent + n == cnt) ? flag_end : 0;
      p.data.data_len = n;
      p.data.data_val = const_cast<char*>(reinterpret_cast<const char*>(buf) + sent);
      Device_WriteResp resp{};
      clnt_stat cs = m_core.call(proc_write, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &p,
                                 reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &resp, rpc_wait(dl));
      if (cs != RPC_SUCCESS) return _rpc_failure(cs);
      ViStatus st = device_error(resp.error);
      ViUInt32 took = static_cast<ViUInt32>(std::min<u_long>(resp.size, n));
      sent += took;
      *ret = sent;
      if (st != VI_SUCCESS) {
        if (st == VI_ERROR_CONN_LOST) m_lost = true;
        return st;
      }
      if (n == 0) break;  // an empty message: END alone
    } while (sent < cnt);
    return VI_SUCCESS;
  }

 private:
  ViStatus _lookup_port(const std::string& host, const deadline_t& dl, std::uint16_t& port) {
    rpc_link_t pm;
    ViStatus st = pm.connect(host, port_portmap, prog_portmap, vers_portmap, dl);
    if (st != VI_SUCCESS) return st;
    pmap args{};
    args.pm_prog = DEVICE_CORE;
    args.pm_vers = DEVICE_CORE_VERSION;
    args.pm_prot = IPPROTO_TCP;
    args.pm_port = 0;
    u_int result = 0;
    clnt_stat cs = pm.call(proc_getport, reinterpret_cast<xdrproc_t>(xdr_pmap), &args,
                           reinterpret_cast<xdrproc_t>(xdr_u_int), &result, rpc_wait(dl));
    if (cs != RPC_SUCCESS) return cs == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
    if (result == 0 || result > 0xFFFF) return VI_ERROR_RSRC_NFOUND;
    port = static_cast<std::uint16_t>(result);
    return VI_SUCCESS;
  }

  ViStatus _rpc_failure(clnt_stat cs) {
    switch (cs) {
      case RPC_TIMEDOUT:
        return VI_ERROR_TMO;
      case RPC_CANTSEND:
      case RPC_CANTRECV:
        m_lost = true;
        return VI_ERROR_CONN_LOST;
      default:  // e.g. a reply that does not decode
        return VI_ERROR_IO;
    }
  }

  rpc_link_t m_core;
  Device_Link m_lid = 0;
  bool m_linked = false;
  bool m_lost = false;
  u_long m_max_recv = 1024;
  std::string m_pending;
  bool m_pending_end = false;
};

}  // namespace

ViStatus open_vxi11(const rsrc_t& r, ViUInt32 tmo_ms, std::unique_ptr<backend_session_t>& out) {
  auto s = std::make_unique<vxi11_session_t>();
  ViStatus st = s->open(r, tmo_ms);
  if (st != VI_SUCCESS) return st;
  out = std::move(s);
  return VI_SUCCESS;
}

}  // namespace visa_detail
