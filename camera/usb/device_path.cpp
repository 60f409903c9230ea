/*
 * Builds the texts a USB camera is named by: its kernel-style location, its serial number cleaned
 * for use inside a path, and a device path made from vendor, product, interface and instance.
 */
#include "camera/usb/device_path.h"

#include <cstdio>

namespace camera::usb {

std::string LocationText(const UsbLocation& location) {
  // A root hub has no ports, so bus 2 gives "usb2".
  if (location.ports.empty()) return "usb" + std::to_string(location.bus);
  std::string text = std::to_string(location.bus);
  for (std::size_t i = 0; i < location.ports.size(); ++i) {
    // Bus 1 with ports {4, 2} gives "1-4.2": '-' goes before the first port and '.' before each
    // later one.
    text += i == 0 ? '-' : '.';
    text += std::to_string(location.ports[i]);
  }
  return text;
}

std::string PathSafeSerial(std::string_view serial) {
  constexpr std::size_t kMaxSerial = 64;
  const std::size_t first = serial.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = serial.find_last_not_of(" \t\r\n");
  // last cannot be npos here, because first already found a non-blank character.
  serial = serial.substr(first, last - first + 1);
  std::string safe;
  for (char c : serial.substr(0, kMaxSerial)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    safe += keep ? c : '_';
  }
  return safe;
}

std::string MakeDevicePath(uint16_t vendor, uint16_t product, uint8_t interface_number,
                           std::string_view instance) {
  char ids[40];
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x&mi_%02x", vendor, product, interface_number);
  std::string path = "\\\\?\\usb#";
  path += ids;
  path += '#';
  path += instance;
  path += '#';
  path += kVideoInterfaceClass;
  path += "\\global";
  return path;
}

}  // namespace camera::usb
