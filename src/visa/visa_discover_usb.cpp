// USB hot-plug: libusb tells when a device comes or goes; the USB-TMC
// interfaces are then listed again the usual way.
#include <libusb.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "visa/visa_backend.h"
#include "visa/visa_discover.h"

// Listing is delegated to visa_detail::find_usbtmc; the watch below calls this after each event.
std::vector<std::string> visa_usbtmc_resources() { return visa_detail::find_usbtmc(); }

namespace {

// Owns a libusb context of its own, created in start and released in the destructor.
class libusb_source_t : public visa_usb_hotplug_source_t {
public:
    // The callback is deregistered before libusb_exit, and only when registration succeeded; m_ctx
    // is null when init failed or start never ran.
    ~libusb_source_t() override {
        if (m_ctx != nullptr) {
            if (m_registered) libusb_hotplug_deregister_callback(m_ctx, m_handle);
            libusb_exit(m_ctx);
        }
    }

    bool start(std::string& why) override {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
            why = "this libusb has no hot-plug support";
            return false;
        }
        // After a failed registration the context stays set and is released by the destructor.
        int rc = libusb_init(&m_ctx);
        if (rc != 0) {
            m_ctx = nullptr;
            why = std::string("libusb cannot start: ") + libusb_strerror(static_cast<libusb_error>(rc));
            return false;
        }
        rc = libusb_hotplug_register_callback(
            m_ctx, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &libusb_source_t::_event, this, &m_handle);
        if (rc != LIBUSB_SUCCESS) {
            why = std::string("no hot-plug events: ") + libusb_strerror(static_cast<libusb_error>(rc));
            return false;
        }
        m_registered = true;
        return true;
    }

    bool wait(int ms) override {
        // Splits milliseconds into a timeval; for example 200 gives {0, 200000}, because the
        // second field is microseconds.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        // Hot-plug callbacks run inside this call and set m_changed; reading and clearing it
        // afterwards folds several events into one true.
        libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
        const bool changed = m_changed;
        m_changed = false;
        return changed;
    }

private:
    // Runs inside libusb_handle_events on the watch thread: only note it,
    // the listing happens after the call returns.
    static int LIBUSB_CALL _event(libusb_context*, libusb_device*, libusb_hotplug_event, void* user) {
        static_cast<libusb_source_t*>(user)->m_changed = true;
        return 0;
    }

    libusb_context* m_ctx = nullptr;
    libusb_hotplug_callback_handle m_handle = 0;
    bool m_registered = false;
    bool m_changed = false;
};

}  // namespace

std::unique_ptr<visa_usb_hotplug_source_t> visa_libusb_hotplug_source() { return std::make_unique<libusb_source_t>(); }

// Shared by the watch object and its thread; stop is read and written only under the mutex.
struct visa_usb_watch_t::state_t {
    std::mutex mutex;
    bool stop = false;
    std::thread thread;
};

visa_usb_watch_t::visa_usb_watch_t(change_fn_t on_change, std::unique_ptr<visa_usb_hotplug_source_t> source)
    : m_state(std::make_shared<state_t>()) {
    if (!source) source = visa_libusb_hotplug_source();
    // When start fails no thread is made, m_running stays false and m_reason holds what start
    // wrote.
    if (!source->start(m_reason)) return;
    m_running = true;
    auto st = m_state;
    // The source goes into a shared_ptr so that the lambda can hold it by copy.
    std::shared_ptr<visa_usb_hotplug_source_t> src(std::move(source));
    st->thread = std::thread([st, src, on_change] {
        using clock = std::chrono::steady_clock;
        // A baseline listing, so that only a later difference is reported.
        std::vector<std::string> last = visa_usbtmc_resources();
        // A device node may appear a little after its event: list again later.
        bool recheck = false;
        clock::time_point again{};
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(st->mutex);
                if (st->stop) return;
            }
            // Short waits keep the stop prompt; an event is listed at once.
            if (src->wait(200)) {
                recheck = true;
                again = clock::now() + std::chrono::milliseconds(500);
            } else if (recheck && clock::now() >= again) {
                recheck = false;
            } else {
                continue;
            }
            std::vector<std::string> now = visa_usbtmc_resources();
            // on_change is called only when the list differs from the last one reported.
            if (now == last) continue;
            last = now;
            if (on_change) on_change(now);
        }
    });
}

// Sets stop under the lock, then joins; the thread notices it after its current wait of up to 200
// ms, or after an on_change call it is running.
visa_usb_watch_t::~visa_usb_watch_t() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
    }
    if (m_state->thread.joinable()) m_state->thread.join();
}
