// Internal: USB-TMC over a small USB transport interface, so that the
// protocol runs against libusb in the program and against a fake device in
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "visa/visa.h"
#include "visa/visa_backend.h"

namespace visa_detail {

enum class usb_result_t { ok, timeout, pipe, no_device, io };

// One claimed USB-TMC interface with its bulk endpoints.
class usb_transport_t {
 public:
  virtual ~usb_transport_t() = default;
  // `done` is what was transferred, also when the result is not ok.
  virtual usb_result_t bulk_out(const unsigned char* data, int len, int* done, unsigned tmo_ms) = 0;
  // `len` is a whole number of packets.
  virtual usb_result_t bulk_in(unsigned char* data, int len, int* got, unsigned tmo_ms) = 0;
  // Class request, device to host, addressed to an endpoint (USB-TMC aborts).
  virtual usb_result_t control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index, unsigned char* data,
                                  std::uint16_t len, int* got, unsigned tmo_ms) = 0;
  // Class request, device to host, addressed to the interface (USB-TMC clear).
  // A transport without it answers as a device that refuses the request.
  virtual usb_result_t control_in_intf(std::uint8_t request, unsigned char* data, std::uint16_t len, int* got,
                                       unsigned tmo_ms) {
    (void)request;
    (void)data;
    (void)len;
    (void)tmo_ms;
    *got = 0;
    return usb_result_t::pipe;
  }
  virtual usb_result_t clear_halt(std::uint8_t endpoint) = 0;
  virtual std::uint8_t ep_in() const = 0;
  virtual std::uint8_t ep_out() const = 0;
  virtual int max_packet_in() const = 0;
};

struct usb_tmc_found_t {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial;
  int intf = 0;
};

// The attached devices: enumeration and opening.
class usb_bus_t {
 public:
  virtual ~usb_bus_t() = default;
  virtual std::vector<usb_tmc_found_t> list() = 0;
  // intf < 0: the first USB-TMC interface of the device.
  virtual ViStatus open(std::uint16_t vid, std::uint16_t pid, const std::string& serial, int intf,
                        std::unique_ptr<usb_transport_t>& out) = 0;
};

// Replaces the bus (tests); null goes back to libusb.
void set_usb_bus(std::shared_ptr<usb_bus_t> bus);

// Resource name of a found interface, "USB0::0xVVVV::0xPPPP::serial[::n]::INSTR";
// empty when the serial number cannot be part of a resource name.
std::string usbtmc_resource_name(const usb_tmc_found_t& f);

// The USB-TMC message protocol on an open transport.
std::unique_ptr<backend_session_t> make_usbtmc_session(std::unique_ptr<usb_transport_t> t);

}  // namespace visa_detail
