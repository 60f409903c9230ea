// Everything platform-specific about cameras is reached through this header: the list of video
// input devices, their property bags, binding a device to its filter, the filter's topology
// and its property-request (control) interface, and per-thread initialisation. The simulated
// camera (camera/sim) and the Linux USB backend (camera/usb) implement it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace camera::platform {

// Result codes of property requests: negative is failure.
using HResult = int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;  // success without result (e.g. an empty category)
inline constexpr HResult kMoreData = static_cast<HResult>(0x800700EA);
inline constexpr HResult kGenFailure = static_cast<HResult>(0x8007001F);
inline constexpr HResult kSetNotFound = static_cast<HResult>(0x80070492);
inline constexpr HResult kNotFound = static_cast<HResult>(0x80070490);
inline constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);
inline constexpr bool Succeeded(HResult hr) {
  return hr >= 0;
}

// A GUID in the platform's in-memory layout: 32-bit, 16-bit, 16-bit little-endian, 8 bytes.
struct Guid {
  std::array<uint8_t, 16> bytes{};
  // From the fields as written in "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
  static constexpr Guid Make(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    Guid g;
    g.bytes = {static_cast<uint8_t>(d1),
               static_cast<uint8_t>(d1 >> 8),
               static_cast<uint8_t>(d1 >> 16),
               static_cast<uint8_t>(d1 >> 24),
               static_cast<uint8_t>(d2),
               static_cast<uint8_t>(d2 >> 8),
               static_cast<uint8_t>(d3),
               static_cast<uint8_t>(d3 >> 8),
               d4[0],
               d4[1],
               d4[2],
               d4[3],
               d4[4],
               d4[5],
               d4[6],
               d4[7]};
    return g;
  }
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}: the node type of an extension unit.
inline constexpr Guid kNodeTypeDevSpecific =
    Guid::Make(0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1});

// The text of the kernel-streaming proxy class, under which capture drivers are listed.
inline constexpr char kProxyClsidText[] = "{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

// The property-request interface of a bound filter. References to it stay usable after the
// filter that gave it has been released.
class ControlInterface {
 public:
  virtual ~ControlInterface() = default;
  // `prop`/`prop_len`: the property record. `data` may be null with `data_len` 0 (a size
  // query). `returned` receives the bytes returned. Sets the thread's last error on failure
  // (diag::SetThreadLastError).
  virtual HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data,
                             uint32_t data_len, uint32_t* returned) = 0;
};

class TopologyInfo {
 public:
  virtual ~TopologyInfo() = default;
  virtual HResult NumNodes(uint32_t* count) = 0;
  virtual HResult NodeType(uint32_t node, Guid* type) = 0;
};

// A device bound to its filter.
class Filter {
 public:
  virtual ~Filter() = default;
  // The topology, or nullptr when the filter offers none.
  virtual std::shared_ptr<TopologyInfo> QueryTopology() = 0;
  // The control interface, or nullptr when the filter offers none.
  virtual std::shared_ptr<ControlInterface> QueryControl() = 0;
};

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // Reads a text property ("DevicePath", "CLSID"); false when it cannot be read.
  virtual bool ReadText(const char* name, std::string* out) = 0;
};

// What a device tells about itself from what was listed: no binding, no opening, no claim, so
// it may be asked while another program is using the camera.
struct DeviceFacts {
  std::string path;      // its "DevicePath"; "" when it has none
  std::string serial;    // its serial number; "" when it has none
  std::string bus_port;  // where it is plugged in, as the kernel names it ("1-2.3"); "" unknown
  int32_t vendor = -1;   // USB ids; -1 when unknown
  int32_t product = -1;
  // Whether its topology has a node of the extension-unit type (the node a binding looks for).
  bool extension_unit = false;
  // Whether its filter offers a topology: requests then go node-addressed, else through the
  // tunnel property.
  bool topology = false;
};

// One video input device as the enumeration lists it.
class Device {
 public:
  virtual ~Device() = default;
  // 1 with `out` filled in; 0 when the device cannot describe itself.
  virtual int Describe(DeviceFacts* out) {
    (void)out;
    return 0;
  }
  // nullptr when the bag cannot be opened.
  virtual std::unique_ptr<PropertyBag> OpenPropertyBag() = 0;
  // nullptr when the device cannot be bound to its filter.
  virtual std::unique_ptr<Filter> BindFilter() = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // The next device in the system's order, nullptr when there are no more.
  virtual std::unique_ptr<Device> Next() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Enumerates the video input devices. kOk with an enumerator; kFalse when the category is
  // empty; a failure code when the enumeration cannot be made.
  virtual HResult EnumVideoInputDevices(std::unique_ptr<DeviceEnumerator>* out) = 0;
  // Per-thread component initialisation and its end.
  virtual void ThreadInit() {}
  virtual void ThreadUninit() {}
};

// The process's platform. Without one set, there are no video input devices.
Platform* GetPlatform();
void SetPlatform(Platform* platform);

}  // namespace camera::platform
