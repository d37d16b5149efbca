// The Avahi client and libusb, loaded when first called instead of at start.
//
// A script runs arbelctl once per command, so its start-up is most of what
// a one-shot command costs.  Loading libavahi-client (with D-Bus, systemd,
// libgcrypt and the compressors behind it) and libusb (with libudev) took
// about 0.8 ms of every start, yet only `find` browses mDNS and only USB
// resources need libusb.  These definitions take the libraries' place in
// this program (it is linked with --as-needed, so the real libraries are
// not needed at start any more) and forward each call to the library,
// opened on the first call.  The prototypes come from the libraries' own
// headers, so a signature that drifts does not compile.  A function of
// theirs used without an entry here simply links the library as before.
//
// When a library cannot be opened, each call fails the way the library
// reports an unavailable service, and the callers say why (mDNS: the text
// below; USB: no device found).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <libusb.h>

#include <dlfcn.h>

#include <mutex>

namespace {

class lazy_lib_t {
public:
    explicit constexpr lazy_lib_t(const char* soname) : m_soname(soname) {}

    void* sym(const char* name)
    {
        std::call_once(m_once, [this] { m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL); });
        return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
    }

private:
    const char* m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
};

// dlsym on the client library also finds libavahi-common's functions: it
// searches the library's own dependencies.
lazy_lib_t g_avahi("libavahi-client.so.3");
lazy_lib_t g_usb("libusb-1.0.so.0");

// Without the library, avahi_simple_poll_new() hands out this marker, so that
// the caller goes on to avahi_client_new(), which fails with a reason.
char g_no_avahi_poll;

constexpr int k_usb_unavailable = LIBUSB_ERROR_NOT_SUPPORTED;

}  // namespace

#define LAZY_FN(lib, name) static const auto fn = reinterpret_cast<decltype(&name)>(lib.sym(#name))

// ---- Avahi ----

extern "C" AvahiSimplePoll* avahi_simple_poll_new(void)
{
    LAZY_FN(g_avahi, avahi_simple_poll_new);
    return fn != nullptr ? fn() : reinterpret_cast<AvahiSimplePoll*>(&g_no_avahi_poll);
}

extern "C" void avahi_simple_poll_free(AvahiSimplePoll* s)
{
    LAZY_FN(g_avahi, avahi_simple_poll_free);
    if (fn != nullptr && s != reinterpret_cast<AvahiSimplePoll*>(&g_no_avahi_poll))
        fn(s);
}

extern "C" const AvahiPoll* avahi_simple_poll_get(AvahiSimplePoll* s)
{
    LAZY_FN(g_avahi, avahi_simple_poll_get);
    return fn != nullptr ? fn(s) : nullptr;
}

extern "C" int avahi_simple_poll_iterate(AvahiSimplePoll* s, int sleep_time)
{
    LAZY_FN(g_avahi, avahi_simple_poll_iterate);
    return fn != nullptr ? fn(s, sleep_time) : -1;
}

extern "C" AvahiClient* avahi_client_new(const AvahiPoll* poll_api, AvahiClientFlags flags,
                                         AvahiClientCallback callback, void* userdata, int* error)
{
    LAZY_FN(g_avahi, avahi_client_new);
    if (fn != nullptr)
        return fn(poll_api, flags, callback, userdata, error);
    if (error != nullptr)
        *error = AVAHI_ERR_NOT_SUPPORTED;
    return nullptr;
}

extern "C" void avahi_client_free(AvahiClient* client)
{
    LAZY_FN(g_avahi, avahi_client_free);
    if (fn != nullptr)
        fn(client);
}

extern "C" int avahi_client_errno(AvahiClient* client)
{
    LAZY_FN(g_avahi, avahi_client_errno);
    return fn != nullptr ? fn(client) : AVAHI_ERR_NOT_SUPPORTED;
}

extern "C" const char* avahi_strerror(int error)
{
    LAZY_FN(g_avahi, avahi_strerror);
    return fn != nullptr ? fn(error) : "the Avahi client library (libavahi-client.so.3) cannot be loaded";
}

extern "C" AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type,
                                                          const char* domain, AvahiLookupFlags flags,
                                                          AvahiServiceBrowserCallback callback, void* userdata)
{
    LAZY_FN(g_avahi, avahi_service_browser_new);
    return fn != nullptr ? fn(client, interface, protocol, type, domain, flags, callback, userdata) : nullptr;
}

extern "C" int avahi_service_browser_free(AvahiServiceBrowser* b)
{
    LAZY_FN(g_avahi, avahi_service_browser_free);
    return fn != nullptr ? fn(b) : AVAHI_ERR_NOT_SUPPORTED;
}

extern "C" AvahiClient* avahi_service_browser_get_client(AvahiServiceBrowser* b)
{
    LAZY_FN(g_avahi, avahi_service_browser_get_client);
    return fn != nullptr ? fn(b) : nullptr;
}

extern "C" AvahiServiceResolver* avahi_service_resolver_new(AvahiClient* client, AvahiIfIndex interface,
                                                            AvahiProtocol protocol, const char* name,
                                                            const char* type, const char* domain,
                                                            AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                            AvahiServiceResolverCallback callback, void* userdata)
{
    LAZY_FN(g_avahi, avahi_service_resolver_new);
    return fn != nullptr ? fn(client, interface, protocol, name, type, domain, aprotocol, flags, callback, userdata)
                         : nullptr;
}

extern "C" int avahi_service_resolver_free(AvahiServiceResolver* r)
{
    LAZY_FN(g_avahi, avahi_service_resolver_free);
    return fn != nullptr ? fn(r) : AVAHI_ERR_NOT_SUPPORTED;
}

extern "C" char* avahi_address_snprint(char* ret_s, size_t length, const AvahiAddress* a)
{
    LAZY_FN(g_avahi, avahi_address_snprint);
    if (fn != nullptr)
        return fn(ret_s, length, a);
    if (ret_s != nullptr && length > 0)
        ret_s[0] = '\0';
    return ret_s;
}

// ---- libusb ----

extern "C" int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    LAZY_FN(g_usb, libusb_init);
    return fn != nullptr ? fn(ctx) : k_usb_unavailable;
}

extern "C" ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    LAZY_FN(g_usb, libusb_get_device_list);
    return fn != nullptr ? fn(ctx, list) : k_usb_unavailable;
}

extern "C" void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
    LAZY_FN(g_usb, libusb_free_device_list);
    if (fn != nullptr)
        fn(list, unref_devices);
}

extern "C" int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
    LAZY_FN(g_usb, libusb_get_device_descriptor);
    return fn != nullptr ? fn(dev, desc) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config)
{
    LAZY_FN(g_usb, libusb_get_active_config_descriptor);
    return fn != nullptr ? fn(dev, config) : k_usb_unavailable;
}

extern "C" void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config)
{
    LAZY_FN(g_usb, libusb_free_config_descriptor);
    if (fn != nullptr)
        fn(config);
}

extern "C" int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
    LAZY_FN(g_usb, libusb_open);
    return fn != nullptr ? fn(dev, dev_handle) : k_usb_unavailable;
}

extern "C" void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
    LAZY_FN(g_usb, libusb_close);
    if (fn != nullptr)
        fn(dev_handle);
}

extern "C" int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                  unsigned char* data, int length)
{
    LAZY_FN(g_usb, libusb_get_string_descriptor_ascii);
    return fn != nullptr ? fn(dev_handle, desc_index, data, length) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable)
{
    LAZY_FN(g_usb, libusb_set_auto_detach_kernel_driver);
    return fn != nullptr ? fn(dev_handle, enable) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number)
{
    LAZY_FN(g_usb, libusb_claim_interface);
    return fn != nullptr ? fn(dev_handle, interface_number) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number)
{
    LAZY_FN(g_usb, libusb_release_interface);
    return fn != nullptr ? fn(dev_handle, interface_number) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle, int interface_number,
                                                int alternate_setting)
{
    LAZY_FN(g_usb, libusb_set_interface_alt_setting);
    return fn != nullptr ? fn(dev_handle, interface_number, alternate_setting) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint)
{
    LAZY_FN(g_usb, libusb_clear_halt);
    return fn != nullptr ? fn(dev_handle, endpoint) : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                                       uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                       unsigned int timeout)
{
    LAZY_FN(g_usb, libusb_control_transfer);
    return fn != nullptr ? fn(dev_handle, request_type, bRequest, wValue, wIndex, data, wLength, timeout)
                         : k_usb_unavailable;
}

extern "C" int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                    int length, int* actual_length, unsigned int timeout)
{
    LAZY_FN(g_usb, libusb_bulk_transfer);
    if (fn != nullptr)
        return fn(dev_handle, endpoint, data, length, actual_length, timeout);
    if (actual_length != nullptr)
        *actual_length = 0;
    return k_usb_unavailable;
}
