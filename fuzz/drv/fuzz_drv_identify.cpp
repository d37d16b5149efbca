// The identification exchange of a connect with an instrument that answers
// arbitrary bytes: "*IDN?", the private identification and the product
// identifier, including replies longer than one read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfg/cfg_remote.h"
#include "wire_session.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool power_supply_id(int id)
{
    return (id >= 60 && id <= 559) || (id >= 600 && id <= 659) || (id >= 800 && id <= 899) ||
           (id >= 1300 && id <= 1399);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    auto& wire = fuzz_wire_session_t::instance();
    wire.load(data + 2, size - 2, data[1]);
    switch (data[0] % 3) {
    case 0: {
        int id = cfg_remote_t::query_product_id(wire.m_remote, wire.m_session);
        check(id == -1 || power_supply_id(id), "product identifier of a power supply or -1");
        break;
    }
    case 1: {
        // The model may be any text here; the connect step refuses one
        // that is not the binding's.
        cfg_device_info_t info;
        (void)cfg_remote_t::read_device_info(wire.m_remote, wire.m_session, info);
        break;
    }
    default:
        (void)cfg_remote_t::private_identify(wire.m_remote, wire.m_session);
        break;
    }
    wire.drain();
    return 0;
}
