/*
 * Walks the class-specific VideoControl descriptor block of a UVC interface, checks each
 * descriptor's length against the fields its subtype announces, and collects terminals and units
 * as nodes. ParseVideoControl steps through the block by each bLength and hands CS_INTERFACE
 * descriptors to ReadNode, which validates one descriptor and fills one VcNode. NodeTypeOf later
 * maps a node to the platform's node type GUID. At the first defect parsing stops, leaving the
 * nodes read so far and a text describing what broke.
 */
#include "camera/usb/uvc_descriptors.h"

#include <algorithm>
#include <cstdio>

namespace camera::usb {
namespace {

std::string Describe(const char* what, std::size_t offset, unsigned length) {
  char text[128];
  // Example: "header too short at offset 9 (bLength 8)".
  std::snprintf(text, sizeof text, "%s at offset %zu (bLength %u)", what, offset, length);
  return text;
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Checks that descriptor `d` of `length` bytes holds the fields its subtype announces and fills
// `node` for terminals and units. Returns nullptr when it is well-formed, else what is wrong.
const char* ReadNode(const uint8_t* d, unsigned length, VcNode* node, bool* is_node) {
  *is_node = false;
  const uint8_t subtype = d[2];
  switch (subtype) {
    case kVcHeader: {
      // bcdUVC, wTotalLength, dwClockFrequency, bInCollection, then one interface per member.
      if (length < 12) return "header too short";
      // d[11] is bInCollection: with 2 interfaces, the header needs at least 14 bytes.
      if (length < 12u + d[11]) return "header shorter than its interface collection";
      return nullptr;
    }
    case kVcInputTerminal: {
      if (length < 8) return "input terminal too short";
      node->terminal_type = Le16(d + 4);
      if (node->terminal_type == kTerminalTypeCamera) {
        if (length < 15) return "camera terminal too short";
        if (length < 15u + d[14]) return "camera terminal shorter than its bmControls";
      }
      break;
    }
    case kVcOutputTerminal:
      if (length < 9) return "output terminal too short";
      node->terminal_type = Le16(d + 4);
      break;
    case kVcSelectorUnit:
      if (length < 5) return "selector unit too short";
      // d[4] counts the input pins: 3 pins need at least 9 bytes.
      if (length < 6u + d[4]) return "selector unit shorter than its input pins";
      break;
    case kVcProcessingUnit:
      // The 1.0 layout ends with iProcessing; 1.1 and later add bmVideoStandards.
      if (length < 8) return "processing unit too short";
      if (length < 9u + d[7]) return "processing unit shorter than its bmControls";
      break;
    case kVcExtensionUnit: {
      if (length < 22) return "extension unit too short";
      const unsigned pins = d[21];
      if (length < 23u + pins) return "extension unit shorter than its input pins";
      // Offsets shift with the pin count: with 1 pin, bControlSize sits at d[23], and 2 control
      // bytes raise the minimum to 27.
      const unsigned control_size = d[22 + pins];
      if (length < 24u + pins + control_size) return "extension unit shorter than its bmControls";
      std::copy(d + 4, d + 20, node->extension_code.bytes.begin());
      node->num_controls = d[20];
      break;
    }
    case kVcEncodingUnit:
      if (length < 7) return "encoding unit too short";
      if (length < 7u + 2u * d[6]) return "encoding unit shorter than its bmControls";
      break;
    default:
      return nullptr;  // a subtype this parser does not know: skipped
  }
  node->subtype = subtype;
  node->id = d[3];
  *is_node = true;
  return nullptr;
}

}  // namespace

int ParseVideoControl(const uint8_t* data, std::size_t len, VideoControlInfo* out) {
  *out = VideoControlInfo{};
  // out was reset above, so a failed parse leaves no data from an earlier call; a null block
  // counts as empty and succeeds with no nodes.
  if (data == nullptr) len = 0;
  std::size_t pos = 0;
  while (pos < len) {
    const std::size_t left = len - pos;
    const unsigned length = data[pos];
    // A length below 2 would not even hold the type (and 0 would never advance).
    if (length < 2) {
      out->defect = Describe("descriptor length below 2", pos, length);
      return 0;
    }
    if (length > left) {
      out->defect = Describe("descriptor runs past the end of the block", pos, length);
      return 0;
    }
    const uint8_t* d = data + pos;
    // Descriptors of other types are stepped over unread.
    if (d[1] == kCsInterface) {
      if (length < 3) {
        out->defect = Describe("class-specific descriptor without a subtype", pos, length);
        return 0;
      }
      VcNode node;
      bool is_node = false;
      if (const char* fault = ReadNode(d, length, &node, &is_node)) {
        out->defect = Describe(fault, pos, length);
        return 0;
      }
      // Only the first header's bcdUVC is kept.
      if (d[2] == kVcHeader && out->bcd_uvc == 0) out->bcd_uvc = Le16(d + 3);
      if (is_node) out->nodes.push_back(node);
    }
    pos += length;
  }
  return 1;
}

platform::Guid NodeTypeOf(const VcNode& node) {
  if (node.subtype == kVcExtensionUnit) return platform::kNodeTypeDevSpecific;
  // Every other subtype shares one base GUID, with its first byte replaced by the subtype.
  platform::Guid type = kNodeTypeVcBase;
  type.bytes[0] = node.subtype;
  return type;
}

}  // namespace camera::usb
