/*
 * Implements the camera platform over libusb. A listing turns each device's VideoControl
 * interfaces into shared CameraInfo records sorted by bus location, and the enumerator hands these
 * out as devices. A device answers property-bag and fact queries from its record alone. Binding
 * opens the device, and the filter's control interface claims the interface and sends UVC class
 * requests planned from the platform's property requests. Everything one platform makes shares a
 * PlatformState, which holds the options and the location of the last bound camera that reorders
 * later listings.
 */
#include "camera/usb/usb_platform.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "camera/usb/device_path.h"
#include "camera/usb/usb_handles.h"
#include "camera/usb/uvc_descriptors.h"
#include "camera/usb/uvc_requests.h"
#include "diag/trace.h"

namespace camera::usb {
namespace {

using platform::HResult;

// Notices: one per camera and kind in a process.
std::mutex notice_mu;
// Read and replaced only under notice_mu; an empty handler means notices are recorded but go
// nowhere.
NoticeHandler notice_handler;
// Keyed by kind and camera name, so each camera can get each kind once.
std::set<std::pair<Notice, std::string>> notices_given;

void GiveNotice(Notice notice, const std::string& camera, const std::string& text) {
  NoticeHandler handler;
  {
    std::lock_guard lock(notice_mu);
    // The pair is recorded even when no handler is set, so a handler installed later never sees
    // that notice unless ResetNotices runs first.
    if (!notices_given.emplace(notice, camera).second) return;
    handler = notice_handler;
  }
  // The handler runs on a copy, outside the lock, so it may call SetNoticeHandler or ResetNotices
  // without deadlocking.
  if (handler) handler(notice, text);
}

// One VideoControl interface of a device, as a listing found it.
struct CameraInfo {
  std::shared_ptr<DeviceRef> device;
  UsbLocation location;
  // The bus address, used only to name the device node.
  uint8_t address = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint8_t interface_number = 0;
  VideoControlInfo vc;
  std::string path;
  std::string serial;  // as sysfs has it; "" when the device has none

  // "5a1e:d172 at USB 1-4.2", for traces and notices.
  std::string Name() const {
    // Example: vendor 0x1234 and product 0x00ab give "1234:00ab".
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    return std::string(ids) + " at USB " + LocationText(location);
  }
  std::string DeviceNode() const {
    char node[32];
    // Bus 1 and address 5 give "/dev/bus/usb/001/005".
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", location.bus, address);
    return node;
  }
};

// What one platform shares with everything it made.
struct PlatformState {
  UsbOptions options;
  std::mutex mu;
  // Where the camera bound last sits. A restarted camera comes back there under other ids, and
  // listing what is there first keeps another camera of the station from being taken instead.
  std::optional<UsbLocation> last_bound;
};

std::string ReadSerial(const UsbLocation& location) {
  // The sysfs directory carries the same location text, so for a root hub the path ends in
  // usbN/serial.
  std::ifstream file("/sys/bus/usb/devices/" + LocationText(location) + "/serial");
  std::string serial;
  // A missing or empty file gives "", which callers treat as no serial.
  if (!file || !std::getline(file, serial)) return "";
  return serial;
}

// Adds the VideoControl interfaces of `dev` to `out`.
void ListCameras(const std::shared_ptr<Context>& context, libusb_device* dev,
                 std::vector<std::shared_ptr<const CameraInfo>>* out) {
  libusb_device_descriptor desc{};
  // Devices whose descriptors cannot be read are skipped without a trace.
  if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) return;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS) return;
  // Frees the configuration descriptor on every return path below.
  std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor*)> owned(
      config, libusb_free_config_descriptor);

  UsbLocation location;
  location.bus = libusb_get_bus_number(dev);
  uint8_t ports[8];
  // Gives the port count, or a negative libusb error when the path is deeper than 8; in that case
  // ports stays empty and the location reads as a root hub.
  const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (depth > 0) location.ports.assign(ports, ports + depth);
  std::string instance;
  std::string serial;
  bool serial_read = false;

  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // Only the first alternate setting is checked for the video class.
    if (interface.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = interface.altsetting[0];
    if (alt.bInterfaceClass != kClassVideo || alt.bInterfaceSubClass != kSubclassVideoControl) {
      continue;
    }
    auto info = std::make_shared<CameraInfo>();
    info->device = std::make_shared<DeviceRef>(context, dev);
    info->location = location;
    info->address = libusb_get_device_address(dev);
    info->vendor = desc.idVendor;
    info->product = desc.idProduct;
    info->interface_number = alt.bInterfaceNumber;
    // A broken block is traced, but the interface is still listed, with the nodes parsed before
    // the defect.
    if (!ParseVideoControl(alt.extra, alt.extra_length > 0 ? alt.extra_length : 0, &info->vc)) {
      diag::Trace(
          "USB camera %s: VideoControl descriptors of interface %u are broken: %s; %zu "
          "node(s) kept",
          info->Name().c_str(), info->interface_number, info->vc.defect.c_str(),
          info->vc.nodes.size());
    }
    // The serial is read once per device, and only when it has a VideoControl interface, so
    // devices that are not cameras never touch sysfs.
    if (!serial_read) {
      serial_read = true;
      serial = ReadSerial(location);
      instance = PathSafeSerial(serial);
      // A serial that cleans to nothing falls back to the location, so the instance part of the
      // path is never empty.
      if (instance.empty()) instance = LocationText(location);
    }
    info->serial = serial;
    info->path = MakeDevicePath(desc.idVendor, desc.idProduct, info->interface_number, instance);
    out->push_back(std::move(info));
  }
}

std::vector<std::shared_ptr<const CameraInfo>> ListAllCameras(
    const std::shared_ptr<Context>& context, int* error) {
  std::vector<std::shared_ptr<const CameraInfo>> cameras;
  libusb_device** list = nullptr;
  // A negative count is a libusb error; the caller gets that code and an empty list.
  const ssize_t count = libusb_get_device_list(context->get(), &list);
  *error = count < 0 ? static_cast<int>(count) : 0;
  if (count < 0) return cameras;
  for (ssize_t i = 0; i < count; ++i) ListCameras(context, list[i], &cameras);
  libusb_free_device_list(list, 1);
  // Sorted by bus, then by port path compared element by element, then by interface: 1-4 comes
  // before 1-4.2, which comes before 1-5.
  std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) {
    return std::tie(a->location, a->interface_number) < std::tie(b->location, b->interface_number);
  });
  return cameras;
}

class UsbTopology final : public platform::TopologyInfo {
 public:
  explicit UsbTopology(std::shared_ptr<const CameraInfo> info) : info_(std::move(info)) {}
  HResult NumNodes(uint32_t* count) override {
    *count = static_cast<uint32_t>(info_->vc.nodes.size());
    return platform::kOk;
  }
  HResult NodeType(uint32_t node, platform::Guid* type) override {
    // Node indices follow descriptor order in vc.nodes; an index past the end gives kNotFound.
    if (node >= info_->vc.nodes.size()) return platform::kNotFound;
    *type = NodeTypeOf(info_->vc.nodes[node]);
    return platform::kOk;
  }

 private:
  std::shared_ptr<const CameraInfo> info_;
};

class UsbControl final : public platform::ControlInterface {
 public:
  UsbControl(std::shared_ptr<const CameraInfo> info, std::shared_ptr<OpenDevice> device,
             std::unique_ptr<Claim> claim, unsigned timeout_ms)
      : info_(std::move(info)),
        device_(std::move(device)),
        claim_(std::move(claim)),
        timeout_ms_(timeout_ms) {}

  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    // returned is zeroed first, so every failure path reports 0 bytes.
    if (returned != nullptr) *returned = 0;
    PlannedRequest plan;
    HResult hr =
        PlanPropertyRequest(prop, prop_len, data_len, info_->vc, info_->interface_number, &plan);
    // A nonzero length with no buffer is refused before any transfer.
    if (hr == platform::kOk && data_len > 0 && data == nullptr) hr = kInvalidParameter;
    if (!platform::Succeeded(hr)) {
      // A refusal records its HResult and text as the thread's last error, the same way Fail does
      // for transfer failures.
      diag::SetThreadLastError(static_cast<uint32_t>(hr), TextForRefusal(hr));
      return hr;
    }
    const ControlSetup& s = plan.setup;
    switch (plan.kind) {
      case ClassRequest::kSetCur: {
        const int r = Transfer(s, data);
        if (r < 0) return Fail(r);
        // A short write counts as an I/O failure.
        if (r != s.length) return Fail(LIBUSB_ERROR_IO);
        return platform::kOk;
      }
      case ClassRequest::kGetLen: {
        uint8_t length[2] = {};
        const int r = Transfer(s, length);
        if (r < 0) return Fail(r);
        if (r != 2) return Fail(LIBUSB_ERROR_IO);
        // GET_LEN answers with a little-endian 16-bit length: the bytes {0x10, 0x00} give 16.
        if (returned != nullptr) *returned = static_cast<uint32_t>(length[0] | length[1] << 8);
        diag::SetThreadLastError(static_cast<uint32_t>(platform::kMoreData),
                                 "More data is available.\r\n");
        // The length comes back with kMoreData and its matching last-error text rather than with
        // kOk.
        return platform::kMoreData;
      }
      case ClassRequest::kGetCur: {
        const int r = Transfer(s, data);
        if (r < 0) return Fail(r);
        // A read may return fewer bytes than were asked for; returned carries the count actually
        // transferred.
        if (returned != nullptr) *returned = static_cast<uint32_t>(r);
        return platform::kOk;
      }
    }
    // Reached only for a kind other than the three handled above.
    return kNotSupported;
  }

 private:
  int Transfer(const ControlSetup& s, uint8_t* data) {
    // Each transfer is bounded by the platform's transfer_timeout_ms.
    return libusb_control_transfer(device_->get(), s.request_type, s.request, s.value, s.index,
                                   data, s.length, timeout_ms_);
  }
  static HResult Fail(int libusb_error) {
    // Maps a negative libusb code to the HResult and text the caller sees.
    TransferFailure failure = FailureFromLibusb(libusb_error);
    diag::SetThreadLastError(static_cast<uint32_t>(failure.code), std::move(failure.text));
    return failure.code;
  }

  std::shared_ptr<const CameraInfo> info_;
  std::shared_ptr<OpenDevice> device_;
  // Held for the control's lifetime. It is declared after device_, so it is destroyed first and
  // the interface is given back before this object's hold on the device ends.
  std::unique_ptr<Claim> claim_;
  unsigned timeout_ms_;
};

class UsbFilter final : public platform::Filter {
 public:
  UsbFilter(std::shared_ptr<const CameraInfo> info, std::shared_ptr<OpenDevice> device,
            std::shared_ptr<PlatformState> state)
      : info_(std::move(info)), device_(std::move(device)), state_(std::move(state)) {}

  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    // Returns a new topology object on each call, each sharing the same CameraInfo.
    return std::make_shared<UsbTopology>(info_);
  }

  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    // One claim per binding, however often the control interface is asked for.
    if (std::shared_ptr<UsbControl> control = control_.lock()) return control;
    // Once every holder has dropped the control, the weak pointer expires and the next call claims
    // the interface again.
    bool driver_was_bound = false;
    std::string why;
    std::unique_ptr<Claim> claim =
        Claim::Take(device_, info_->interface_number, info_->Name(), &driver_was_bound, &why);
    if (!claim) {
      // A failed claim is only traced; the caller gets nullptr.
      diag::Trace("USB camera %s: %s", info_->Name().c_str(), why.c_str());
      return nullptr;
    }
    if (driver_was_bound) {
      diag::Trace("USB camera %s: uvcvideo detached from interface %u", info_->Name().c_str(),
                  info_->interface_number);
      // Given once per camera name in the process, however often the camera is bound.
      GiveNotice(Notice::kVideoStopped, info_->Name(),
                 "camera " + info_->Name() +
                     ": its video stops while it is bound for programming and comes back when "
                     "it is released");
    }
    auto control = std::make_shared<UsbControl>(info_, device_, std::move(claim),
                                                state_->options.transfer_timeout_ms);
    // Only a weak reference is cached, so the claim ends when the callers drop the control.
    control_ = control;
    return control;
  }

 private:
  std::shared_ptr<const CameraInfo> info_;
  std::shared_ptr<OpenDevice> device_;
  std::shared_ptr<PlatformState> state_;
  std::weak_ptr<UsbControl> control_;
};

class UsbBag final : public platform::PropertyBag {
 public:
  explicit UsbBag(std::shared_ptr<const CameraInfo> info) : info_(std::move(info)) {}
  bool ReadText(const char* name, std::string* out) override {
    if (name == nullptr) return false;
    const std::string_view key(name);
    // Only these two keys are answered; any other key returns false and leaves out untouched.
    if (key == "DevicePath") {
      *out = info_->path;
      return true;
    }
    if (key == "CLSID") {
      *out = platform::kProxyClsidText;
      return true;
    }
    return false;
  }

 private:
  std::shared_ptr<const CameraInfo> info_;
};

class UsbDevice final : public platform::Device {
 public:
  UsbDevice(std::shared_ptr<const CameraInfo> info, std::shared_ptr<PlatformState> state)
      : info_(std::move(info)), state_(std::move(state)) {}

  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    return std::make_unique<UsbBag>(info_);
  }

  // From the descriptors the listing read: the device is not opened.
  int Describe(platform::DeviceFacts* out) override {
    out->path = info_->path;
    out->serial = info_->serial;
    out->bus_port = LocationText(info_->location);
    out->vendor = info_->vendor;
    out->product = info_->product;
    out->extension_unit = std::any_of(
        info_->vc.nodes.begin(), info_->vc.nodes.end(),
        [](const VcNode& node) { return NodeTypeOf(node) == platform::kNodeTypeDevSpecific; });
    // The filter always offers the topology the descriptors give.
    out->topology = true;
    return 1;
  }

  std::unique_ptr<platform::Filter> BindFilter() override {
    libusb_device_handle* handle = nullptr;
    // fail_open_with replaces the open, so the failure reporting can be exercised without a
    // camera.
    const int r = state_->options.fail_open_with != 0 ? state_->options.fail_open_with
                                                      : libusb_open(info_->device->get(), &handle);
    if (r != LIBUSB_SUCCESS) {
      ReportOpenFailure(r);
      return nullptr;
    }
    {
      std::lock_guard lock(state_->mu);
      // Recorded under mu so the next enumeration lists this location first.
      state_->last_bound = info_->location;
    }
    // Each binding opens its own handle; the OpenDevice owns it and holds the device reference
    // alongside.
    return std::make_unique<UsbFilter>(info_, std::make_shared<OpenDevice>(info_->device, handle),
                                       state_);
  }

 private:
  void ReportOpenFailure(int r) {
    const std::string name = info_->Name();
    const std::string node = info_->DeviceNode();
    // Only a permission error gives a notice; other errors are only traced.
    if (r != LIBUSB_ERROR_ACCESS) {
      diag::Trace("USB camera %s: %s cannot be opened: %s", name.c_str(), node.c_str(),
                  LibusbErrorText(r).c_str());
      return;
    }
    diag::Trace("USB camera %s: no permission to open %s (udev rule %s not installed?)",
                name.c_str(), node.c_str(), kUdevRuleFile);
    GiveNotice(Notice::kNoPermission, name,
               "no permission to open camera " + name + " (" + node + "); install the udev rule " +
                   kUdevRuleSource + " as /etc/udev/rules.d/" + kUdevRuleFile +
                   " and plug the camera in again (see docs/real-cameras.md)");
  }

  std::shared_ptr<const CameraInfo> info_;
  std::shared_ptr<PlatformState> state_;
};

class UsbEnumerator final : public platform::DeviceEnumerator {
 public:
  UsbEnumerator(std::vector<std::shared_ptr<const CameraInfo>> cameras,
                std::shared_ptr<PlatformState> state)
      : cameras_(std::move(cameras)), state_(std::move(state)) {}
  std::unique_ptr<platform::Device> Next() override {
    // Hands out the sorted cameras one per call, then nullptr.
    if (next_ >= cameras_.size()) return nullptr;
    return std::make_unique<UsbDevice>(cameras_[next_++], state_);
  }

 private:
  std::vector<std::shared_ptr<const CameraInfo>> cameras_;
  std::shared_ptr<PlatformState> state_;
  std::size_t next_ = 0;
};

class UsbPlatform final : public platform::Platform {
 public:
  UsbPlatform(std::shared_ptr<Context> context, const UsbOptions& options)
      : context_(std::move(context)), state_(std::make_shared<PlatformState>()) {
    state_->options = options;
  }

  HResult EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) override {
    int error = 0;
    // Lists the devices again on every call, so cameras plugged in since the last call show up.
    std::vector<std::shared_ptr<const CameraInfo>> cameras = ListAllCameras(context_, &error);
    if (error != 0) {
      diag::Trace("USB: listing the devices failed: %s", LibusbErrorText(error).c_str());
      return FailureFromLibusb(error).code;
    }
    // No cameras gives kFalse and leaves out untouched.
    if (cameras.empty()) return platform::kFalse;
    std::optional<UsbLocation> preferred;
    {
      std::lock_guard lock(state_->mu);
      preferred = state_->last_bound;
    }
    if (preferred) {
      // Moves cameras at the last bound location to the front and keeps the sort order within both
      // groups: a listing of 1-3, 1-4, 1-5 with 1-5 last bound becomes 1-5, 1-3, 1-4.
      std::stable_partition(cameras.begin(), cameras.end(),
                            [&](const auto& camera) { return camera->location == *preferred; });
    }
    *out = std::make_unique<UsbEnumerator>(std::move(cameras), state_);
    return platform::kOk;
  }

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<PlatformState> state_;
};

}  // namespace

std::unique_ptr<platform::Platform> CreateUsbPlatform(std::string* error) {
  // Default options: a one-second transfer timeout and real opens.
  return CreateUsbPlatform(UsbOptions{}, error);
}

std::unique_ptr<platform::Platform> CreateUsbPlatform(const UsbOptions& options,
                                                      std::string* error) {
  std::shared_ptr<Context> context = Context::Create(error);
  if (!context) return nullptr;
  return std::make_unique<UsbPlatform>(std::move(context), options);
}

void SetNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(notice_mu);
  notice_handler = std::move(handler);
}

void ResetNotices() {
  std::lock_guard lock(notice_mu);
  notices_given.clear();
}

int ReattachStrandedCameras(std::string* report) {
  std::string error;
  // Uses its own context, separate from any platform the process has made.
  std::shared_ptr<Context> context = Context::Create(&error);
  if (!context) {
    if (report != nullptr) *report += error + "\n";
    return 0;
  }
  int listing_error = 0;
  int reattached = 0;
  // A listing failure gives no cameras, so the result is 0 and nothing is reported.
  for (const std::shared_ptr<const CameraInfo>& camera : ListAllCameras(context, &listing_error)) {
    libusb_device_handle* handle = nullptr;
    // Cameras that cannot be opened are skipped and not reported.
    if (libusb_open(camera->device->get(), &handle) != LIBUSB_SUCCESS) continue;
    // Closes the handle at the end of each pass, including the passes that end early with
    // continue.
    OpenDevice open(camera->device, handle);
    const uint8_t interface_number = camera->interface_number;
    // 0: no kernel driver; the interface may still be held by another program through usbfs,
    // which the reattachment refuses (busy), so that program keeps it.
    if (libusb_kernel_driver_active(handle, interface_number) != 0) continue;
    // Reached only when no kernel driver is bound; a bound driver, or an error from the query,
    // skips the camera above.
    const int r = libusb_attach_kernel_driver(handle, interface_number);
    std::string line = "camera " + camera->Name() + ": ";
    if (r == LIBUSB_SUCCESS) {
      ++reattached;
      line += "was without its driver; uvcvideo reattached";
    } else if (r == LIBUSB_ERROR_BUSY) {
      line += "held by another program; left alone";
    } else {
      line += "without a driver, and reattaching failed: " + LibusbErrorText(r);
    }
    diag::Trace("USB %s", line.c_str());
    if (report != nullptr) *report += line + "\n";
  }
  // Counts only successful reattachments, not busy or failed ones.
  return reattached;
}

}  // namespace camera::usb
