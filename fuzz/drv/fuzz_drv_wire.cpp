// A driver whose instrument answers with arbitrary bytes: every query of
// every model must return a status, never crash, throw or hang, and a
// success must hand out a usable value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "drv/drv_if.h"
#include "drv/drv_kvr_base.h"
#include "wire_session.h"
#include "plib/plib.h"

namespace {

// Prints the broken invariant and aborts, so the fuzzer records the input as a crash instead of
// letting the run go on.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The list is built once, on the first run, from the common series and from the models with no
// series. The map is keyed by model id, so a model listed twice appears once and the list is in id
// order, which means the same input byte always picks the same model.
const std::vector<std::string>& model_names()
{
    static const std::vector<std::string> names = [] {
        std::map<plib_kvr_model_t, std::string> m;
        const auto& cat = plib_product_catalogue_t::instance();
        cat.models_of(PLIB_KVR_SERIES_COMMON, m);
        cat.models_of(PLIB_KVR_SERIES_NONE, m);
        std::vector<std::string> v;
        for (const auto& [id, name] : m)
            v.push_back(name);
        return v;
    }();
    return names;
}

// Only the two named states pass; any other value returned with status 0 breaks the invariant.
bool is_switch(plib_switch_t sw) { return sw == PLIB_SWITCH_OFF || sw == PLIB_SWITCH_ON; }

// Measuring waits the model's command interval per query, so it runs on
// one channel chosen by the input; latest data measures through it.
void run_gets(drv_if_t& drv, unsigned measure_pick)
{
    const std::vector<plib_ch_t> channels = drv.get_channels();
    // With no channels the loop below never runs, so the PLIB_CH_1 fallback is never queried. With
    // three channels and measure_pick 5, channels[2] is measured.
    const plib_ch_t measured = channels.empty() ? PLIB_CH_1 : channels[measure_pick % channels.size()];

    plib_out_mode_t mode = PLIB_OUT_MODE_INDEPENDENT;
    // Values are checked only when the get returns 0; any other status is accepted, as long as the
    // call returns.
    if (drv.get_out_mode(mode) == 0)
        check(drv_is_out_mode(mode), "output mode is one of the enumeration");

    for (plib_ch_t ch : channels) {
        plib_switch_t sw = PLIB_SWITCH_OFF;
        if (drv.get_output(ch, sw) == 0)
            check(is_switch(sw), "output state is on or off");
        sw = PLIB_SWITCH_OFF;
        if (drv.get_list_state(ch, sw) == 0)
            check(is_switch(sw), "list state is on or off");

        double v = 0.0, i = 0.0;
        if (drv.get_voltage(ch, v) == 0)
            check(std::isfinite(v), "set voltage is finite");
        if (drv.get_current(ch, i) == 0)
            check(std::isfinite(i), "set current is finite");
        plib_latest_data_t latest;
        if (ch == measured && drv.get_latest_data(ch, latest) == 0) {
            check(std::isfinite(latest.voltage) && std::isfinite(latest.current),
                  "measured values are finite");
            // The comparison is exact, so a success passes only if power equals this same product
            // of the returned voltage and current.
            check(latest.power == latest.voltage * latest.current, "power is the product");
        }

        plib_sense_t sense = PLIB_SENSE_2W;
        if (drv.get_sense(ch, sense) == 0)
            check(sense == PLIB_SENSE_2W || sense == PLIB_SENSE_4W, "sense is 2W or 4W");
        plib_priority_t pr = PLIB_PRIORITY_CC;
        if (drv.get_priority(ch, pr) == 0)
            check(pr == PLIB_PRIORITY_CC || pr == PLIB_PRIORITY_CV, "priority is CC or CV");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two header bytes come first: byte 0 picks the model, byte 1 holds the failure bits and the
    // measured channel. Shorter inputs are skipped.
    if (size < 2)
        return 0;
    const auto& names = model_names();
    // With 12 models, for example, byte 0 of 30 picks names[6].
    const std::string& model = names[data[0] % names.size()];
    auto& wire = fuzz_wire_session_t::instance();

    // The driver is new for each input but the remote service and session are shared, so only the
    // wire carries over between runs.
    drv_if_t drv(&wire.m_remote, model);
    drv.set_session(wire.m_session);
    // Replies must be queued before the first query. Byte 1 does double duty: load() reads its low
    // bits as failures, and its top three bits pick the channel, e.g. 0xA3 >> 5 = 5.
    wire.load(data + 2, size - 2, data[1]);
    run_gets(drv, data[1] >> 5);
    // Runs after the gets, so unread replies and armed failures are cleared before the next input.
    wire.drain();
    return 0;
}
