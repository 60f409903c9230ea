// The texts a USB camera is listed under: its place on the bus and the "DevicePath" text the
// settings' VID/PID fragments are matched against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camera::usb {

// The interface class GUID of video capture devices, as device paths carry it.
inline constexpr char kVideoInterfaceClass[] = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

// Where a device sits: its bus and the hub ports from the root down. Ordered bus first, then
// port path, which is the order cameras are listed in.
struct UsbLocation {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  friend auto operator<=>(const UsbLocation&, const UsbLocation&) = default;
};

// The kernel's name for the device: "1-4.2" (bus 1, port 4, then port 2 of the hub there);
// "usb1" for a root hub.
std::string LocationText(const UsbLocation& location);

// A serial number as it may appear inside a device path: characters other than letters,
// digits, '.', '_' and '-' become '_' (a '#' or '\' would break the path apart), surrounding
// blanks go, and it is cut to 64 characters.
std::string PathSafeSerial(std::string_view serial);

// "\\?\usb#vid_5a1e&pid_d172&mi_00#<instance>#{65e8773d-...}\global" with the ids in lower-case
// hex; `instance` is the serial number when the device has one, else its location text.
std::string MakeDevicePath(uint16_t vendor, uint16_t product, uint8_t interface_number,
                           std::string_view instance);

}  // namespace camera::usb
