// The class-specific VideoControl descriptors of a USB video-class camera: the terminals and
// units that make up its topology, read from the bytes that follow the VideoControl interface
// descriptor in the configuration descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/platform.h"

namespace camera::usb {

inline constexpr uint8_t kClassVideo = 0x0E;
inline constexpr uint8_t kSubclassVideoControl = 0x01;
inline constexpr uint8_t kCsInterface = 0x24;

// Descriptor subtypes of the VideoControl interface.
enum VcSubtype : uint8_t {
  kVcHeader = 0x01,
  kVcInputTerminal = 0x02,
  kVcOutputTerminal = 0x03,
  kVcSelectorUnit = 0x04,
  kVcProcessingUnit = 0x05,
  kVcExtensionUnit = 0x06,
  kVcEncodingUnit = 0x07,
};

inline constexpr uint16_t kTerminalTypeCamera = 0x0201;

// One terminal or unit.
struct VcNode {
  uint8_t subtype = 0;         // VcSubtype
  uint8_t id = 0;              // bTerminalID or bUnitID
  uint16_t terminal_type = 0;  // terminals only
  // Extension units only: guidExtensionCode, in the byte order the descriptor carries, which is
  // the in-memory layout of platform::Guid.
  platform::Guid extension_code;
  uint8_t num_controls = 0;  // extension units only
  friend bool operator==(const VcNode&, const VcNode&) = default;
};

struct VideoControlInfo {
  uint16_t bcd_uvc = 0;  // from the header; 0 when there was none
  // Terminals and units in descriptor order; a node's index is its topology node id.
  std::vector<VcNode> nodes;
  // Empty when the whole block was well-formed, else what stopped the parse.
  std::string defect;
};

// Parses the class-specific descriptors of one VideoControl interface. Every length is checked
// against the bytes present: a descriptor that runs past the block, one too short to hold the
// fields it announces, or a length that cannot hold its own header ends the parse. The nodes before
// it are kept and `defect` says what was wrong. Descriptors of other types and unknown subtypes are
// skipped. 1 when the block was well-formed, 0 otherwise.
int ParseVideoControl(const uint8_t* data, std::size_t len, VideoControlInfo* out);

// The topology's type of a node: the device-specific node type for extension units. The other
// nodes only need a type that differs from it; theirs carries the descriptor subtype in its
// first byte so traces can tell them apart.
platform::Guid NodeTypeOf(const VcNode& node);

inline constexpr platform::Guid kNodeTypeVcBase = platform::Guid::Make(
    0x7C0E0100, 0x2A4D, 0x4B63, {0x9F, 0x1E, 0x3B, 0x57, 0xC0, 0x8D, 0x12, 0x00});

}  // namespace camera::usb
