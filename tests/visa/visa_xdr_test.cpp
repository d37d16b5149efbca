// The thread-safe VXI-11 decoders agree with the generated ones on the wire
// and refuse announced lengths beyond the limits without allocating them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "visa/vxi11/vxi11_xdr_mt.h"

namespace {

// Encodes with the generated xdr_Device_ReadResp into a buffer 64 bytes larger than the data, then
// trims the buffer to the encoded length.
std::vector<char> encode_read_resp(long error, long reason, const std::string& data) {
  std::vector<char> buf(data.size() + 64);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  Device_ReadResp r{};
  r.error = error;
  r.reason = reason;
  r.data.data_len = static_cast<u_int>(data.size());
  r.data.data_val = const_cast<char*>(data.data());
  EXPECT_TRUE(xdr_Device_ReadResp(&x, &r));
  buf.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return buf;
}

// Lengths 0 to 4 cover every padding remainder, and 1001 bytes need 3 pad bytes.
TEST(vxi11_xdr_mt, decodes_what_the_generated_encoder_wrote) {
  const std::vector<std::string> samples = {"", "a", "ab", "abc", "abcd", "KVR,N6052,SN1,1.0\n", std::string(1001, 'z')};
  for (const auto& data : samples) {
    SCOPED_TRACE(data.size());
    auto wire = encode_read_resp(0, 4, data);
    XDR x;
    xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    Device_ReadResp r{};
    ASSERT_TRUE(xdr_Device_ReadResp_mt(&x, &r));
    EXPECT_EQ(xdr_getpos(&x), wire.size()) << "padding consumed";
    EXPECT_EQ(r.reason, 4);
    // Empty data may decode to a null pointer, so it is treated as "".
    EXPECT_EQ(std::string(r.data.data_val == nullptr ? "" : r.data.data_val, r.data.data_len), data);
    xdr_destroy(&x);
    // Freed through the _mt routine that allocated the data.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt), reinterpret_cast<char*>(&r));
  }
}

TEST(vxi11_xdr_mt, refuses_lengths_beyond_the_limits) {
  struct case_t {
    const char* name;
    // Error, reason and data length, then the data words; for a string case the link fields come
    // before the length.
    std::vector<u_int> words;  // host order, written big-endian
    bool string;
  };
  const case_t cases[] = {
      {"2 GB data block", {0, 4, 0x7FFFFFF0u, 0x41414141u}, false},
      {"one byte over the limit", {0, 4, VXI11_MAX_DATA + 1, 0}, false},
      {"data shorter than announced", {0, 4, 16, 0x41414141u}, false},
      {"device name over the limit", {1, 0, 0, VXI11_MAX_DEVICE_NAME + 1, 0x41414141u}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> wire;
    for (u_int w : c.words) {
      // Each word is written big-endian, most significant byte first.
      for (int sh = 24; sh >= 0; sh -= 8) wire.push_back(static_cast<char>((w >> sh) & 0xFF));
    }
    XDR x;
    xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    if (c.string) {
      Create_LinkParms p{};
      EXPECT_FALSE(xdr_Create_LinkParms_mt(&x, &p));
      EXPECT_EQ(p.device, nullptr) << "nothing allocated";
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt), reinterpret_cast<char*>(&p));
    } else {
      Device_ReadResp r{};
      EXPECT_FALSE(xdr_Device_ReadResp_mt(&x, &r));
      // Only an over-limit length must leave nothing allocated; a short block within the limit may
      // have allocated before it failed, and xdr_free releases it.
      if (c.words[2] > VXI11_MAX_DATA) {
        EXPECT_EQ(r.data.data_val, nullptr) << "nothing allocated";
      }
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp_mt), reinterpret_cast<char*>(&r));
    }
    xdr_destroy(&x);
  }
}

// Encodes with the generated routine and decodes with the _mt one, so both must agree on the
// layout.
TEST(vxi11_xdr_mt, link_parameters_round_trip) {
  std::vector<char> buf(128);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  Create_LinkParms in{};
  in.clientId = 7;
  in.lockDevice = TRUE;
  in.lock_timeout = 1000;
  in.device = const_cast<char*>("gpib0,5");
  ASSERT_TRUE(xdr_Create_LinkParms(&x, &in));
  xdr_destroy(&x);
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
  Create_LinkParms out{};
  ASSERT_TRUE(xdr_Create_LinkParms_mt(&x, &out));
  EXPECT_EQ(out.clientId, 7);
  EXPECT_TRUE(out.lockDevice);
  EXPECT_EQ(out.lock_timeout, 1000u);
  EXPECT_STREQ(out.device, "gpib0,5");
  xdr_destroy(&x);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt), reinterpret_cast<char*>(&out));
}

}  // namespace
