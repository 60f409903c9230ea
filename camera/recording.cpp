/*
 * Wraps a platform so that property requests sent through any control interface reached from it
 * are written to the session log, while every call and result passes through unchanged. The
 * platform, enumerator, device and filter wrappers each forward to the object they hold. They wrap
 * only what they return on the way to a control interface; topology, property bags and device
 * facts are handed back as they come. A control request is recorded only while a diagnostic
 * session is open: its inputs are copied before the inner call, then the inputs, reply, result and
 * byte count are logged.
 */
#include "camera/recording.h"

#include <string>
#include <string_view>
#include <utility>

#include "camera/transport.h"
#include "diag/session_log.h"

namespace camera {

namespace {

using platform::HResult;

// Gives an empty view for a null pointer or zero length, so callers can pass absent buffers
// without building a view over a null pointer.
std::string_view Bytes(const uint8_t* p, uint32_t n) {
  if (p == nullptr || n == 0) return {};
  return {reinterpret_cast<const char*>(p), n};
}

// A get request carries the get type bit in its flags word, at offset 20 in both the node and
// the tunnel record.
bool IsGet(const uint8_t* prop, uint32_t prop_len) {
  // The record must hold the whole 4-byte flags word (24 bytes or more), but only its first byte
  // is tested against the get bit; a shorter record counts as not a get, so no reply is logged.
  constexpr uint32_t kFlagsOffset = 20;
  return prop != nullptr && prop_len >= kFlagsOffset + 4 &&
         (prop[kFlagsOffset] & kKsPropertyTypeGet) != 0;
}

class RecordingControl final : public platform::ControlInterface {
 public:
  explicit RecordingControl(std::shared_ptr<platform::ControlInterface> inner)
      : inner_(std::move(inner)) {}

  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    // With no session open the request goes straight through, with no copies made.
    if (!diag::session::IsOpen()) {
      return inner_->KsProperty(prop, prop_len, data, data_len, returned);
    }
    // Property and data may be one buffer that the call overwrites: keep what was passed.
    std::string prop_in(Bytes(prop, prop_len));
    std::string data_in(Bytes(data, data_len));
    // A local counter takes the byte count when the caller passes no `returned`, so the log always
    // gets a count.
    uint32_t count = 0;
    uint32_t* out = returned != nullptr ? returned : &count;
    const HResult hr = inner_->KsProperty(prop, prop_len, data, data_len, out);
    // The get test reads the saved copy because the call may have overwritten `prop`. Only gets
    // log a reply, and it spans the whole `data_len` buffer after the call, not just the returned
    // byte count.
    const std::string_view reply = IsGet(reinterpret_cast<const uint8_t*>(prop_in.data()),
                                         static_cast<uint32_t>(prop_in.size()))
                                       ? Bytes(data, data_len)
                                       : std::string_view();
    diag::session::Xfer(prop_in, data_in, reply, hr, *out);
    return hr;
  }

 private:
  std::shared_ptr<platform::ControlInterface> inner_;
};

class RecordingFilter final : public platform::Filter {
 public:
  explicit RecordingFilter(std::unique_ptr<platform::Filter> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    return inner_->QueryTopology();
  }
  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    std::shared_ptr<platform::ControlInterface> control = inner_->QueryControl();
    // A filter without a control interface yields null rather than a wrapper around nothing.
    if (!control) return nullptr;
    return std::make_shared<RecordingControl>(std::move(control));
  }

 private:
  std::unique_ptr<platform::Filter> inner_;
};

class RecordingDevice final : public platform::Device {
 public:
  explicit RecordingDevice(std::unique_ptr<platform::Device> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    return inner_->OpenPropertyBag();
  }
  int Describe(platform::DeviceFacts* out) override { return inner_->Describe(out); }
  std::unique_ptr<platform::Filter> BindFilter() override {
    std::unique_ptr<platform::Filter> filter = inner_->BindFilter();
    if (!filter) return nullptr;
    return std::make_unique<RecordingFilter>(std::move(filter));
  }

 private:
  std::unique_ptr<platform::Device> inner_;
};

class RecordingEnumerator final : public platform::DeviceEnumerator {
 public:
  explicit RecordingEnumerator(std::unique_ptr<platform::DeviceEnumerator> inner)
      : inner_(std::move(inner)) {}

  std::unique_ptr<platform::Device> Next() override {
    std::unique_ptr<platform::Device> device = inner_->Next();
    if (!device) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device));
  }

 private:
  std::unique_ptr<platform::DeviceEnumerator> inner_;
};

class RecordingPlatform final : public platform::Platform {
 public:
  // Holds the inner platform without owning it.
  explicit RecordingPlatform(platform::Platform* inner) : inner_(inner) {}

  HResult EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) override {
    std::unique_ptr<platform::DeviceEnumerator> devices;
    const HResult hr = inner_->EnumVideoInputDevices(&devices);
    // The enumerator is wrapped only when the inner call produced one, and the inner result code
    // is returned whether or not `out` was given.
    if (out != nullptr) {
      *out = devices ? std::make_unique<RecordingEnumerator>(std::move(devices)) : nullptr;
    }
    return hr;
  }
  void ThreadInit() override { inner_->ThreadInit(); }
  void ThreadUninit() override { inner_->ThreadUninit(); }

 private:
  platform::Platform* inner_;
};

}  // namespace

std::unique_ptr<platform::Platform> MakeRecordingPlatform(platform::Platform* inner) {
  return std::make_unique<RecordingPlatform>(inner);
}

}  // namespace camera
