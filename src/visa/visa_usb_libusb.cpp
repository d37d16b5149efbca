// The USB bus on libusb-1.0: USB-TMC interfaces are class 0xFE, subclass 3.
#include <libusb.h>

#include <mutex>

#include "visa/visa_usbtmc.h"

namespace visa_detail {
namespace {

constexpr std::uint8_t class_app_specific = 0xFE;
constexpr std::uint8_t subclass_tmc = 0x03;

// Only these four libusb codes are told apart; every other error becomes usb_result_t::io.
usb_result_t map(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS:
      return usb_result_t::ok;
    case LIBUSB_ERROR_TIMEOUT:
      return usb_result_t::timeout;
    case LIBUSB_ERROR_PIPE:
      return usb_result_t::pipe;
    case LIBUSB_ERROR_NO_DEVICE:
      return usb_result_t::no_device;
    default:
      return usb_result_t::io;
  }
}

// Owns an open handle with one claimed interface; the destructor releases the interface before
// closing the handle that claimed it.
class libusb_transport_t : public usb_transport_t {
 public:
  libusb_transport_t(libusb_device_handle* h, int intf, std::uint8_t in, std::uint8_t out, int packet)
      : m_h(h), m_intf(intf), m_in(in), m_out(out), m_packet(packet) {}
  ~libusb_transport_t() override {
    libusb_release_interface(m_h, m_intf);
    libusb_close(m_h);
  }
  usb_result_t bulk_out(const unsigned char* data, int len, int* done, unsigned tmo_ms) override {
    *done = 0;
    // libusb takes a non-const buffer in either direction, hence the cast; *done is zeroed first
    // so a failing call reports no bytes.
    return map(libusb_bulk_transfer(m_h, m_out, const_cast<unsigned char*>(data), len, done, tmo_ms));
  }
  usb_result_t bulk_in(unsigned char* data, int len, int* got, unsigned tmo_ms) override {
    *got = 0;
    return map(libusb_bulk_transfer(m_h, m_in, data, len, got, tmo_ms));
  }
  usb_result_t control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index, unsigned char* data,
                          std::uint16_t len, int* got, unsigned tmo_ms) override {
    // Class request to an endpoint: the caller passes the endpoint address in index. A
    // non-negative return is the byte count, a negative one an error, and then *got is 0.
    int rc = libusb_control_transfer(m_h, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_ENDPOINT,
                                     request, value, index, data, len, tmo_ms);
    *got = rc < 0 ? 0 : rc;
    return rc < 0 ? map(rc) : usb_result_t::ok;
  }
  usb_result_t control_in_intf(std::uint8_t request, unsigned char* data, std::uint16_t len, int* got,
                               unsigned tmo_ms) override {
    // Same as control_in but addressed to the claimed interface: wValue is 0 and wIndex carries
    // the interface number.
    int rc = libusb_control_transfer(m_h, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE,
                                     request, 0, static_cast<std::uint16_t>(m_intf), data, len, tmo_ms);
    *got = rc < 0 ? 0 : rc;
    return rc < 0 ? map(rc) : usb_result_t::ok;
  }
  usb_result_t clear_halt(std::uint8_t endpoint) override { return map(libusb_clear_halt(m_h, endpoint)); }
  std::uint8_t ep_in() const override { return m_in; }
  std::uint8_t ep_out() const override { return m_out; }
  int max_packet_in() const override { return m_packet; }

 private:
  libusb_device_handle* m_h;
  int m_intf;
  std::uint8_t m_in;
  std::uint8_t m_out;
  int m_packet;
};

// A pushed entry always has both endpoints set, and packet is taken from the bulk IN endpoint's
// descriptor, so the 64 default does not reach callers.
struct tmc_intf_t {
  int number = -1;
  int alt = 0;
  std::uint8_t in = 0;
  std::uint8_t out = 0;
  int packet = 64;
};

// The USB-TMC interfaces of a device (bulk IN and OUT endpoints present).
std::vector<tmc_intf_t> tmc_interfaces(libusb_device* dev) {
  std::vector<tmc_intf_t> out;
  libusb_config_descriptor* cfg = nullptr;
  // A device without an active configuration, or one whose descriptor cannot be read, yields no
  // interfaces.
  if (libusb_get_active_config_descriptor(dev, &cfg) != LIBUSB_SUCCESS || cfg == nullptr) return out;
  for (int i = 0; i < cfg->bNumInterfaces; ++i) {
    const libusb_interface& itf = cfg->interface[i];
    // The break below keeps the first alternate setting that has both bulk endpoints, so each
    // interface number appears at most once.
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& d = itf.altsetting[a];
      if (d.bInterfaceClass != class_app_specific || d.bInterfaceSubClass != subclass_tmc) continue;
      tmc_intf_t t;
      t.number = d.bInterfaceNumber;
      t.alt = d.bAlternateSetting;
      for (int e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = d.endpoint[e];
        // Only bulk endpoints count; interrupt and other endpoint types are skipped.
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        // With several bulk IN (or OUT) endpoints, the last one listed wins.
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
          t.in = ep.bEndpointAddress;
          t.packet = ep.wMaxPacketSize;
        } else {
          t.out = ep.bEndpointAddress;
        }
      }
      if (t.in != 0 && t.out != 0) {
        out.push_back(t);
        break;
      }
    }
  }
  libusb_free_config_descriptor(cfg);
  return out;
}

std::string serial_of(libusb_device_handle* h, const libusb_device_descriptor& dd) {
  // Descriptor index 0 means the device has no serial string.
  if (dd.iSerialNumber == 0) return {};
  unsigned char buf[256];
  // The call returns the string length or a negative error; an error gives an empty serial.
  int n = libusb_get_string_descriptor_ascii(h, dd.iSerialNumber, buf, sizeof buf);
  return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)) : std::string();
}

class libusb_bus_t : public usb_bus_t {
 public:
  // The context lives as long as the process: sessions may outlive any owner.
  // Without USB support (no usbfs) it stays null and is tried again on the
  // next search.
  libusb_context* _ctx() {
    std::lock_guard<std::mutex> g(m_lock);
    // A failed init leaves m_ctx null, so the next caller tries again; the mutex keeps two threads
    // from both creating a context.
    if (m_ctx == nullptr && libusb_init(&m_ctx) != LIBUSB_SUCCESS) m_ctx = nullptr;
    return m_ctx;
  }

  // One entry per USB-TMC interface of each device that can be opened and has a serial, because
  // open() finds a device again only by vendor, product and serial.
  std::vector<usb_tmc_found_t> list() override {
    std::vector<usb_tmc_found_t> out;
    libusb_context* ctx = _ctx();
    if (ctx == nullptr) return out;
    libusb_device** devs = nullptr;
    // A negative count skips the loop, and then there is no list to free below.
    ssize_t n = libusb_get_device_list(ctx, &devs);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor dd{};
      if (libusb_get_device_descriptor(devs[i], &dd) != LIBUSB_SUCCESS) continue;
      auto intfs = tmc_interfaces(devs[i]);
      if (intfs.empty()) continue;
      libusb_device_handle* h = nullptr;
      if (libusb_open(devs[i], &h) != LIBUSB_SUCCESS) continue;  // not ours to use (permissions)
      std::string serial = serial_of(h, dd);
      libusb_close(h);
      if (serial.empty()) continue;
      for (const auto& t : intfs) out.push_back({dd.idVendor, dd.idProduct, serial, t.number});
    }
    if (n >= 0) libusb_free_device_list(devs, 1);
    return out;
  }

  // Scans devices with this vendor and product and claims the first that has a suitable interface
  // and this serial. st keeps the last failure seen: if one device refuses access and no other
  // opens, the result is VI_ERROR_INV_SETUP; a later success overrides it.
  ViStatus open(std::uint16_t vid, std::uint16_t pid, const std::string& serial, int intf,
                std::unique_ptr<usb_transport_t>& out) override {
    libusb_context* ctx = _ctx();
    if (ctx == nullptr) return VI_ERROR_RSRC_NFOUND;
    libusb_device** devs = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devs);
    ViStatus st = VI_ERROR_RSRC_NFOUND;
    // The loop stops as soon as a transport has been made.
    for (ssize_t i = 0; i < n && !out; ++i) {
      libusb_device_descriptor dd{};
      if (libusb_get_device_descriptor(devs[i], &dd) != LIBUSB_SUCCESS || dd.idVendor != vid || dd.idProduct != pid) {
        continue;
      }
      auto intfs = tmc_interfaces(devs[i]);
      const tmc_intf_t* pick = nullptr;
      for (const auto& t : intfs) {
        // A negative intf takes the first USB-TMC interface in interface order.
        if (intf < 0 || t.number == intf) {
          // pick points into intfs, which lives until the end of this iteration, where it is last
          // used.
          pick = &t;
          break;
        }
      }
      if (pick == nullptr) continue;
      libusb_device_handle* h = nullptr;
      int rc = libusb_open(devs[i], &h);
      if (rc != LIBUSB_SUCCESS) {
        if (rc == LIBUSB_ERROR_ACCESS) st = VI_ERROR_INV_SETUP;
        continue;
      }
      // Devices are told apart only by serial; a device with no serial gives an empty string and
      // only matches an empty serial.
      if (serial_of(h, dd) != serial) {
        libusb_close(h);
        continue;
      }
      // Lets the claim succeed while a kernel driver is bound to the interface; libusb attaches
      // the driver again when the interface is released.
      libusb_set_auto_detach_kernel_driver(h, 1);
      rc = libusb_claim_interface(h, pick->number);
      // The alternate setting is only changed when the chosen one is not the default 0.
      if (rc == LIBUSB_SUCCESS && pick->alt != 0) rc = libusb_set_interface_alt_setting(h, pick->number, pick->alt);
      if (rc != LIBUSB_SUCCESS) {
        libusb_close(h);
        // A busy interface maps to VI_ERROR_RSRC_BUSY; any other claim failure counts as not
        // found.
        st = rc == LIBUSB_ERROR_BUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND;
        continue;
      }
      // The handle passes to the transport, which releases the interface and closes it.
      out = std::make_unique<libusb_transport_t>(h, pick->number, pick->in, pick->out, pick->packet);
      st = VI_SUCCESS;
    }
    // Unreferencing the listed devices does not affect the opened handle, which holds its own
    // reference to its device.
    if (n >= 0) libusb_free_device_list(devs, 1);
    return st;
  }

 private:
  std::mutex m_lock;
  libusb_context* m_ctx = nullptr;
};

}  // namespace

// Each call makes a separate bus with its own lazily created context.
std::shared_ptr<usb_bus_t> make_libusb_bus() { return std::make_shared<libusb_bus_t>(); }

}  // namespace visa_detail
