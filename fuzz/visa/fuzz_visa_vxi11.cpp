// VXI-11 replies as an instrument may send them: decode each reply type the
// client reads from arbitrary bytes, then free.  A length prefix must never
// make the decoder allocate more than the declared limit.
#include <rpc/rpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "visa/vxi11/vxi11_xdr_mt.h"

namespace {

template <typename T>
bool decode(const std::uint8_t* data, std::size_t size, xdrproc_t proc, T& out) {
  std::memset(&out, 0, sizeof out);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)), static_cast<u_int>(size), XDR_DECODE);
  bool ok = proc(&x, &out) != 0;
  xdr_destroy(&x);
  return ok;
}

template <typename T>
void release(xdrproc_t proc, T& v) {
  xdr_free(proc, reinterpret_cast<char*>(&v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // xdrmem reads in place; give it a 4-aligned copy.
  std::vector<std::uint32_t> words((size + 3) / 4 + 1, 0);
  std::memcpy(words.data(), data, size);
  const auto* buf = reinterpret_cast<const std::uint8_t*>(words.data());

  const auto read_proc = reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt);
  Device_ReadResp rr;
  bool ok = decode(buf, size, read_proc, rr);
  if (ok) {
    // Bytes come from the input: the length cannot exceed what was there.
    if (rr.data.data_len > VXI11_MAX_DATA || rr.data.data_len > size) std::abort();
    if (rr.data.data_len > 0 && rr.data.data_val == nullptr) std::abort();
    if (rr.data.data_len > 0 && std::memcmp(rr.data.data_val, buf + 12, rr.data.data_len) != 0) std::abort();
  }
  release(read_proc, rr);

  // The generated decoder of the same type must agree on what is valid.
  const auto read_proc_gen = reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp);
  Device_ReadResp rg;
  bool ok_gen = decode(buf, size, read_proc_gen, rg);
  if (ok != ok_gen) std::abort();
  if (ok && (rg.data.data_len != rr.data.data_len)) std::abort();
  release(read_proc_gen, rg);

  const auto link_proc = reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp);
  Create_LinkResp lr;
  (void)decode(buf, size, link_proc, lr);
  release(link_proc, lr);

  const auto write_proc = reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp);
  Device_WriteResp wr;
  (void)decode(buf, size, write_proc, wr);
  release(write_proc, wr);

  // The server side decodes these from the client; same rules.
  const auto wparms_proc = reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms_mt);
  Device_WriteParms wp;
  if (decode(buf, size, wparms_proc, wp) && wp.data.data_len > size) std::abort();
  release(wparms_proc, wp);

  const auto lparms_proc = reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt);
  Create_LinkParms lp;
  if (decode(buf, size, lparms_proc, lp)) {
    if (lp.device == nullptr || std::strlen(lp.device) > VXI11_MAX_DEVICE_NAME) std::abort();
  }
  release(lparms_proc, lp);
  return 0;
}
