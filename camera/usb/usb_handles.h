// libusb objects with owners: a context that lives as long as anything made from it, device
// references, open devices, and claimed VideoControl interfaces (which the signal cleanup can
// give back from another thread). Internal to the USB backend.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace camera::usb {

class Context {
 public:
  // nullptr with `error` set when libusb cannot be initialised.
  static std::shared_ptr<Context> Create(std::string* error);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* get() const { return ctx_; }

 private:
  explicit Context(libusb_context* ctx) : ctx_(ctx) {}
  libusb_context* ctx_;
};

// One reference to a libusb device, keeping its context alive.
class DeviceRef {
 public:
  DeviceRef(std::shared_ptr<Context> context, libusb_device* device);
  ~DeviceRef();
  DeviceRef(const DeviceRef&) = delete;
  DeviceRef& operator=(const DeviceRef&) = delete;
  libusb_device* get() const { return device_; }

 private:
  std::shared_ptr<Context> context_;
  libusb_device* device_;
};

// An open device; closed when the last owner lets go.
class OpenDevice {
 public:
  OpenDevice(std::shared_ptr<DeviceRef> device, libusb_device_handle* handle);
  ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  libusb_device_handle* get() const { return handle_; }

 private:
  std::shared_ptr<DeviceRef> device_;
  libusb_device_handle* handle_;
};

struct ClaimEntry;
class ClaimRegistry;

// A claimed VideoControl interface. While it lives, the interface belongs to this process and
// uvcvideo (if it was bound) is detached; its end releases the interface and reattaches the
// driver, unless the signal cleanup (ReleaseAllClaims) has done so already.
class Claim {
 public:
  // Detaches a bound kernel driver and claims the interface in one step. nullptr with `why` set
  // when the interface cannot be had (another program holds it, the camera is gone).
  // `driver_was_bound` tells whether a kernel driver had the interface.
  static std::unique_ptr<Claim> Take(std::shared_ptr<OpenDevice> device, uint8_t interface_number,
                                     const std::string& name, bool* driver_was_bound,
                                     std::string* why);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  Claim(std::shared_ptr<ClaimRegistry> registry, std::shared_ptr<ClaimEntry> entry)
      : registry_(std::move(registry)), entry_(std::move(entry)) {}
  std::shared_ptr<ClaimRegistry> registry_;
  std::shared_ptr<ClaimEntry> entry_;
};

// libusb's name and description of an error code, for traces.
std::string LibusbErrorText(int error);

}  // namespace camera::usb
