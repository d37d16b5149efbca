// mDNS / DNS-SD discovery through the system's Avahi daemon.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "visa/visa_discover.h"

// The three types browsed, in the order their browsers are created; visa_mdns_resource_name
// recognises exactly these strings, so a type added here also needs a branch there.
const char* const visa_mdns_types[3] = {"_lxi._tcp", "_vxi-11._tcp", "_scpi-raw._tcp"};

std::string visa_mdns_resource_name(const std::string& type, const std::string& address, std::uint16_t port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return {};
    if (type == "_lxi._tcp" || type == "_vxi-11._tcp") return "TCPIP0::" + address + "::inst0::INSTR";
    if (type == "_scpi-raw._tcp" && port != 0) return "TCPIP0::" + address + "::" + std::to_string(port) + "::SOCKET";
    return {};
}

visa_mdns_collector_t::visa_mdns_collector_t(std::function<void(const std::string&)> on_found)
    : m_on_found(std::move(on_found)) {}

void visa_mdns_collector_t::browse_started(const std::string&) { ++m_browsing; }

// Each created resolver counts once as seen and once as outstanding; resolved or resolve_failed
// takes it off outstanding, and settled waits for that.
void visa_mdns_collector_t::service_new() {
    ++m_outstanding;
    ++m_services;
}

void visa_mdns_collector_t::resolved(const std::string& type, const std::string& address, std::uint16_t port) {
    // Flooring at zero keeps an extra callback from wrapping the unsigned count around.
    if (m_outstanding > 0) --m_outstanding;
    const std::string name = visa_mdns_resource_name(type, address, port);
    if (name.empty()) return;
    // A linear scan, so each name is stored and reported to on_found once, in the order it first
    // resolved.
    for (const auto& r : m_resources)
        if (r == name) return;  // one instrument usually announces several types
    m_resources.push_back(name);
    if (m_on_found) m_on_found(name);
}

void visa_mdns_collector_t::resolve_failed() {
    if (m_outstanding > 0) --m_outstanding;
}

void visa_mdns_collector_t::all_for_now(const std::string&) { ++m_done; }

// A failed browser counts as done so that settled can still become true; its reason is kept for
// the result.
void visa_mdns_collector_t::browse_failed(const std::string& type, const std::string& why) {
    m_errors.push_back(type + ": " + why);
    ++m_done;
}

// Requiring m_browsing > 0 keeps a run with no browser from counting as settled. Example: three
// browsers, two "all for now" and one failure give m_done 3, and settled turns true once every
// resolve has answered.
bool visa_mdns_collector_t::settled() const { return m_browsing > 0 && m_done >= m_browsing && m_outstanding == 0; }

namespace {

// Handed to every callback as userdata; the resolvers are kept so visa_discover_mdns can free each
// one it created, whether it answered or not.
struct avahi_run_t {
    visa_mdns_collector_t* collector = nullptr;
    AvahiClient* client = nullptr;
    std::vector<AvahiServiceResolver*> resolvers;
};

void resolve_cb(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                const char* type, const char*, const char*, const AvahiAddress* address, uint16_t port,
                AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* run = static_cast<avahi_run_t*>(userdata);
    // Only a found IPv4 answer is usable; every other event or address family goes to
    // resolve_failed so that the outstanding count still drops.
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        run->collector->resolved(type != nullptr ? type : "", text, port);
    } else {
        run->collector->resolve_failed();
    }
}

void browse_cb(AvahiServiceBrowser* b, AvahiIfIndex intf, AvahiProtocol proto, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* run = static_cast<avahi_run_t*>(userdata);
    const std::string t = type != nullptr ? type : "";
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            // Asks for IPv4, matching the IPv4-only resource names; a resolver that cannot be
            // created is not counted, so settled never waits for it.
            AvahiServiceResolver* r =
                avahi_service_resolver_new(run->client, intf, proto, name, type, domain, AVAHI_PROTO_INET,
                                           static_cast<AvahiLookupFlags>(0), resolve_cb, run);
            if (r != nullptr) {
                run->collector->service_new();
                run->resolvers.push_back(r);
            }
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            run->collector->all_for_now(t);
            break;
        case AVAHI_BROWSER_FAILURE:
            // The reason is read from the client's errno, looked up through the browser that
            // failed.
            run->collector->browse_failed(t, avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b))));
            break;
        default:
            break;
    }
}

}  // namespace

visa_mdns_result_t visa_discover_mdns(unsigned window_ms, const std::atomic<bool>* cancel,
                                      std::function<void(const std::string&)> on_found) {
    visa_mdns_result_t res;
    // Declared before the client so that it is destroyed last, after avahi_client_free has
    // released the client that runs on it.
    std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                             &avahi_simple_poll_free);
    if (!poll) {
        res.error = "out of memory";
        return res;
    }
    int err = 0;
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon fails here, at once.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0),
                                           nullptr, nullptr, &err);
    if (client == nullptr) {
        // Both a missing daemon and a D-Bus failure are reported with one message; any other code
        // gives Avahi's own text.
        res.error = (err == AVAHI_ERR_NO_DAEMON || err == AVAHI_ERR_DBUS_ERROR) ? "Avahi daemon not running"
                                                                                : avahi_strerror(err);
        return res;
    }
    res.daemon = true;
    visa_mdns_collector_t collector(std::move(on_found));
    avahi_run_t run;
    run.collector = &collector;
    run.client = client;
    std::vector<AvahiServiceBrowser*> browsers;
    // A browser that cannot be created is reported and skipped; the other types are still browsed.
    for (const char* type : visa_mdns_types) {
        AvahiServiceBrowser* b = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                                           static_cast<AvahiLookupFlags>(0), browse_cb, &run);
        if (b == nullptr) {
            res.browse_errors.push_back(std::string(type) + ": " + avahi_strerror(avahi_client_errno(client)));
            continue;
        }
        collector.browse_started(type);
        browsers.push_back(b);
    }
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(window_ms);
    // Ends when no browser started, when everything settled, on cancel, when the window is spent,
    // or when an iteration reports non-zero. Each iteration waits at most 100 ms, so with a 1000
    // ms window cancel is seen within about 100 ms.
    while (!browsers.empty() && !collector.settled()) {
        if (cancel != nullptr && cancel->load()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) break;
        if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::min<long long>(left, 100))) != 0) break;
    }
    // Resolvers are freed first, then browsers, then the client, all while the poll object still
    // exists.
    for (AvahiServiceResolver* r : run.resolvers) avahi_service_resolver_free(r);
    for (AvahiServiceBrowser* b : browsers) avahi_service_browser_free(b);
    avahi_client_free(client);
    // Copied out before the collector leaves scope; callback errors follow the browser-creation
    // errors already in the result.
    res.resources = collector.resources();
    res.services = collector.services();
    for (const auto& e : collector.errors()) res.browse_errors.push_back(e);
    return res;
}
