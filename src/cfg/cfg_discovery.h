#ifndef CFG_DISCOVERY_H
#define CFG_DISCOVERY_H

// One search for instruments by every method at once: VXI-11 broadcast,
// mDNS and USB, merged by resource name, each new resource identified with
// "*IDN?" in parallel while the others are still being looked for, and a
// reason for every method that found nothing.

#include "visa/visa_discover.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Methods that found a resource (bits).
enum cfg_found_by_t : unsigned {
    CFG_FOUND_VXI11 = 1,
    CFG_FOUND_MDNS = 2,
    CFG_FOUND_USB = 4,
};

enum class cfg_identity_t {
    pending,       // not asked yet
    ours,          // a power supply of the catalogue (or its bootloader)
    other,         // answered, but it is some other instrument
    unidentified,  // no usable answer to "*IDN?"
};

struct cfg_found_t {
    std::string resource;
    unsigned by = 0;  // cfg_found_by_t bits
    cfg_identity_t identity = cfg_identity_t::pending;
    std::string manufacturer;
    std::string model;   // as the instrument spells it ("KVRN605X")
    std::string serial;

    // What the tree shows beside the resource: "N605X KVR5X...", "other
    // instrument", "not identified" or nothing while pending.
    std::string label() const;
};

struct cfg_discovery_options_t {
    unsigned window_ms = 1000;
    int idn_timeout_ms = 600;     // per "*IDN?" read; opening is bounded by VISA's own
    unsigned max_parallel = 16;   // identifications at once
    bool vxi11 = true;
    bool mdns = true;
    bool usb = true;
    std::vector<std::string> extra_broadcasts;  // configured subnets
};

// The methods, replaceable for tests.
struct cfg_discovery_methods_t {
    std::function<visa_vxi11_result_t(const visa_vxi11_options_t&)> vxi11;
    std::function<visa_mdns_result_t(unsigned window_ms, const std::atomic<bool>* cancel,
                                     std::function<void(const std::string&)> on_found)>
        mdns;
    std::function<std::vector<std::string>()> usb;
    std::function<cfg_found_t(const std::string& resource, int idn_timeout_ms)> identify;

    // The real ones (USB through a VISA search, identification through a
    // remote service of the identifying thread).
    static cfg_discovery_methods_t system();
};

struct cfg_discovery_result_t {
    std::vector<cfg_found_t> found;    // by resource name
    std::vector<std::string> reasons;  // "VXI-11: no reply on eth0 (192.168.1.255) within 1 s", ...
};

// Runs one search; blocks for about the window.  Resources in `known` with
// an identity already keep it and are not asked again (an instrument in use
// in a tab is not disturbed by every search).
cfg_discovery_result_t cfg_discover(const cfg_discovery_options_t& opt, const cfg_discovery_methods_t& methods,
                                    const std::map<std::string, cfg_found_t>& known = {},
                                    const std::atomic<bool>* cancel = nullptr);

// Identifies one resource through a remote service: open, short time-out,
// "*IDN?", close.
cfg_found_t cfg_identify(const std::string& resource, int idn_timeout_ms);
// Fills identity and texts from an "*IDN?" reply (empty: unidentified).
void cfg_classify_idn(const std::string& reply, cfg_found_t& f);

// Reason texts of each method's outcome; empty when it found something and
// nothing went wrong.
std::vector<std::string> cfg_vxi11_reasons(const visa_vxi11_result_t& r, unsigned window_ms);
std::vector<std::string> cfg_mdns_reasons(const visa_mdns_result_t& r, unsigned window_ms);
std::vector<std::string> cfg_usb_reasons(const std::vector<std::string>& found);
// "1 s", "1.5 s", "0.3 s".
std::string cfg_seconds_text(unsigned ms);

#endif
