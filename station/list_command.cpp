/*
 * Lists the video devices that DescribeVideoDevices finds, each under its position as index. With
 * JSON it writes one object holding a "devices" array; otherwise it writes one text line per
 * device. A listing that fails gives kExitNoJob; an empty one still gives kExitOk.
 */
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/platform.h"
#include "station/commands.h"

namespace station {

namespace {

// A negative id means unknown and gives an empty text. Otherwise it gives the low 16 bits as four
// lowercase hex digits, e.g. 255 gives "00ff" and 70000 gives "1170".
std::string Hex4(int32_t id) {
  if (id < 0) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id) & 0xFFFF);
  return text;
}

const char* FormOf(const camera::platform::DeviceFacts& facts) {
  // Devices with topology facts are addressed by node; all others are shown as tunnel.
  return facts.topology ? "node-addressed" : "tunnel";
}

// A text field of a line: "-" when there is nothing to show, so the fields stay apart.
std::string Field(const std::string& text) {
  return text.empty() ? "-" : text;
}

}  // namespace

int RunListCommand(const ListContext& context) {
  std::vector<camera::platform::DeviceFacts> devices;
  if (!camera::DescribeVideoDevices(&devices)) {
    *context.err << "eeprom-station: the video devices could not be listed\n";
    return kExitNoJob;
  }
  if (context.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const camera::platform::DeviceFacts& d = devices[i];
      nlohmann::ordered_json entry;
      entry["index"] = i;
      entry["path"] = d.path;
      // An unknown vendor or product id is written as JSON null, not as an empty string.
      entry["vid"] =
          d.vendor < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(Hex4(d.vendor));
      entry["pid"] =
          d.product < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(Hex4(d.product));
      entry["serial"] = d.serial;
      entry["bus_port"] = d.bus_port;
      entry["extension_unit"] = d.extension_unit;
      entry["form"] = FormOf(d);
      list.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["devices"] = std::move(list);
    // Device texts come from the devices; bytes that are not UTF-8 are replaced, not refused.
    *context.out << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                 << "\n";
    return kExitOk;
  }
  if (devices.empty()) {
    *context.out << "no video devices\n";
    return kExitOk;
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const camera::platform::DeviceFacts& d = devices[i];
    const std::string ids =
        d.vendor < 0 || d.product < 0 ? "-" : Hex4(d.vendor) + ":" + Hex4(d.product);
    *context.out << i << " bus-port=" << Field(d.bus_port) << " vid:pid=" << ids
                 << " serial=" << Field(d.serial)
                 << " extension-unit=" << (d.extension_unit ? "yes" : "no") << " form=" << FormOf(d)
                 << " path=" << Field(d.path) << "\n";
  }
  return kExitOk;
}

}  // namespace station
