// Finding instruments that nobody typed in: VXI-11 portmapper broadcast,
// mDNS / DNS-SD through the Avahi daemon, and USB hot-plug.  Each method
// reports what it tried, so that an empty result can say why.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---- VXI-11 broadcast ---------------------------------------------------------

// One place a GETPORT request is broadcast to.
struct visa_bcast_target_t {
    std::string ifname;     // "eth0"; empty for a configured subnet
    std::string local;      // our address on that interface; empty: any
    std::string broadcast;  // "192.168.1.255"
};

// Every up IPv4 interface that has a broadcast address (a loopback given
// one with "ip addr add ... brd ..." counts), one entry per interface and
// broadcast address.
std::vector<visa_bcast_target_t> visa_broadcast_targets();

struct visa_vxi11_options_t {
    unsigned window_ms = 1000;                  // how long replies are collected
    std::vector<std::string> extra_broadcasts;  // configured subnets' broadcast addresses
    std::uint16_t port = 111;                   // the portmapper's
    // Replaces the interfaces (tests); unset: visa_broadcast_targets().
    std::optional<std::vector<visa_bcast_target_t>> targets;
    const std::atomic<bool>* cancel = nullptr;
    // Called on the searching thread for each new responder, as it replies.
    std::function<void(const std::string& resource)> on_found;
};

struct visa_target_report_t {
    visa_bcast_target_t target;
    std::string error;      // the request could not be sent (why)
    unsigned replies = 0;   // responders heard through this target
};

struct visa_vxi11_result_t {
    std::vector<std::string> resources;  // "TCPIP0::<address>::inst0::INSTR", in reply order
    std::vector<visa_target_report_t> targets;
    std::vector<std::string> garbage_from;  // peers whose reply was not a GETPORT answer
    std::vector<std::string> no_vxi11;      // portmappers without the VXI-11 core program
    std::string error;                      // nothing could be sent at all
};

// Broadcasts a portmapper GETPORT for the VXI-11 core program (TCP) on
// every target and collects replies for the window; returns after the window
// (or sooner when cancelled).
visa_vxi11_result_t visa_discover_vxi11(const visa_vxi11_options_t& opt);

// The request datagram and the reply check (exposed for tests and fuzzing).
std::string visa_getport_request(std::uint32_t xid);
// The VXI-11 port of a GETPORT reply; 0 when the program is not registered;
// nullopt when the datagram is no reply to `xid`.
std::optional<std::uint16_t> visa_getport_reply_port(const std::string& datagram, std::uint32_t xid);

// ---- mDNS / DNS-SD --------------------------------------------------------------

// The service types browsed.
extern const char* const visa_mdns_types[3];  // "_lxi._tcp", "_vxi-11._tcp", "_scpi-raw._tcp"

// Resource name of a resolved service: LXI and VXI-11 services give
// "TCPIP0::<address>::inst0::INSTR", raw SCPI "TCPIP0::<address>::<port>::SOCKET";
// empty for another type or an unusable address.
std::string visa_mdns_resource_name(const std::string& type, const std::string& address, std::uint16_t port);

// What the browse and resolve callbacks report; the Avahi glue feeds it and
// tests drive it directly.
class visa_mdns_collector_t {
public:
    explicit visa_mdns_collector_t(std::function<void(const std::string&)> on_found = {});
    void browse_started(const std::string& type);
    void service_new();             // a resolve was started
    void resolved(const std::string& type, const std::string& address, std::uint16_t port);
    void resolve_failed();
    void all_for_now(const std::string& type);
    void browse_failed(const std::string& type, const std::string& why);
    // Every browser said "all for now" and no resolve is outstanding.
    bool settled() const;
    const std::vector<std::string>& resources() const { return m_resources; }
    unsigned services() const { return m_services; }
    const std::vector<std::string>& errors() const { return m_errors; }

private:
    std::function<void(const std::string&)> m_on_found;
    std::vector<std::string> m_resources;
    std::vector<std::string> m_errors;
    unsigned m_browsing = 0;
    unsigned m_done = 0;
    unsigned m_outstanding = 0;
    unsigned m_services = 0;
};

struct visa_mdns_result_t {
    bool daemon = false;     // the Avahi daemon answered
    std::string error;       // why the method did not run (daemon missing, ...)
    std::vector<std::string> resources;
    unsigned services = 0;   // services seen, usable or not
    std::vector<std::string> browse_errors;
};

visa_mdns_result_t visa_discover_mdns(unsigned window_ms, const std::atomic<bool>* cancel = nullptr,
                                      std::function<void(const std::string&)> on_found = {});

// ---- USB hot-plug -----------------------------------------------------------------

// Tells when USB devices came or went.
class visa_usb_hotplug_source_t {
public:
    virtual ~visa_usb_hotplug_source_t() = default;
    // False with the reason when hot-plug events cannot be had here.
    virtual bool start(std::string& why) = 0;
    // Waits up to ms; true when a device arrived or left since the last call.
    virtual bool wait(int ms) = 0;
};

// libusb's hot-plug callbacks on a context of their own.
std::unique_ptr<visa_usb_hotplug_source_t> visa_libusb_hotplug_source();

// Re-lists the USB-TMC interfaces after every hot-plug event and reports a
// changed list (on its own thread).  Without hot-plug support it does not
// run, and reason() says why.
class visa_usb_watch_t {
public:
    using change_fn_t = std::function<void(const std::vector<std::string>& resources)>;
    explicit visa_usb_watch_t(change_fn_t on_change, std::unique_ptr<visa_usb_hotplug_source_t> source = nullptr);
    ~visa_usb_watch_t();
    visa_usb_watch_t(const visa_usb_watch_t&) = delete;
    visa_usb_watch_t& operator=(const visa_usb_watch_t&) = delete;

    bool running() const { return m_running; }
    const std::string& reason() const { return m_reason; }

private:
    struct state_t;
    std::shared_ptr<state_t> m_state;
    bool m_running = false;
    std::string m_reason;
};

// The USB-TMC interfaces attached now, as resource names.
std::vector<std::string> visa_usbtmc_resources();
