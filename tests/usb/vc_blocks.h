// VideoControl descriptors for tests, laid out field by field as the video class defines them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "camera/platform.h"
#include "camera/transport.h"

namespace usbtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void PutLe16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

// VC_HEADER; wTotalLength is left 0 (nothing here reads it).
inline Bytes VcHeader(uint16_t bcd_uvc, Bytes interfaces) {
  Bytes d = {0, 0x24, 0x01};
  PutLe16(&d, bcd_uvc);
  PutLe16(&d, 0);
  for (uint8_t b : {0x80, 0x8D, 0x5B, 0x00}) d.push_back(b);  // dwClockFrequency 6 MHz
  d.push_back(static_cast<uint8_t>(interfaces.size()));
  d.insert(d.end(), interfaces.begin(), interfaces.end());
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

// Camera input terminal with `control_size` bytes of bmControls.
inline Bytes CameraTerminal(uint8_t id, uint8_t control_size = 3) {
  Bytes d = {0, 0x24, 0x02, id, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, control_size};
  for (uint8_t i = 0; i < control_size; ++i) d.push_back(0x0A);
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

// Processing unit; `with_video_standards` adds the field UVC 1.1 and later carry.
inline Bytes ProcessingUnit(uint8_t id, uint8_t source, uint8_t control_size,
                            bool with_video_standards) {
  Bytes d = {0, 0x24, 0x05, id, source, 0x00, 0x40, control_size};
  for (uint8_t i = 0; i < control_size; ++i) d.push_back(0x5B);
  d.push_back(0x00);  // iProcessing
  if (with_video_standards) d.push_back(0x00);
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

inline Bytes ExtensionUnit(uint8_t id, const camera::platform::Guid& code, uint8_t num_controls,
                           Bytes sources, uint8_t control_size = 3) {
  Bytes d = {0, 0x24, 0x06, id};
  // Reserving first keeps GCC 12's -Warray-bounds from a false alarm on the insert at -O2.
  d.reserve(d.size() + code.bytes.size() + sources.size() + control_size + 4);
  d.insert(d.end(), code.bytes.begin(), code.bytes.end());
  d.push_back(num_controls);
  d.push_back(static_cast<uint8_t>(sources.size()));
  d.insert(d.end(), sources.begin(), sources.end());
  d.push_back(control_size);
  for (uint8_t i = 0; i < control_size; ++i) d.push_back(0xFF);
  d.push_back(0x00);  // iExtension
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

inline Bytes SelectorUnit(uint8_t id, Bytes sources) {
  Bytes d = {0, 0x24, 0x04, id, static_cast<uint8_t>(sources.size())};
  d.insert(d.end(), sources.begin(), sources.end());
  d.push_back(0x00);  // iSelector
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

inline Bytes EncodingUnit(uint8_t id, uint8_t source) {
  return {13, 0x24, 0x07, id, source, 0x00, 0x03, 0xFF, 0xFF, 0x07, 0xFF, 0xFF, 0x07};
}

inline Bytes OutputTerminal(uint8_t id, uint8_t source) {
  return {9, 0x24, 0x03, id, 0x01, 0x01, 0x00, source, 0x00};
}

// {A7C92C41-0B3D-4E6F-8A15-6D2E9B30C4F7}: an extension unit of some other purpose.
inline constexpr camera::platform::Guid kOtherXu = camera::platform::Guid::Make(
    0xA7C92C41, 0x0B3D, 0x4E6F, {0x8A, 0x15, 0x6D, 0x2E, 0x9B, 0x30, 0xC4, 0xF7});

// What a typical camera of this kind carries: camera terminal 1, processing unit 2, the
// programming extension unit 3 (node 2, as the simulated camera has it), another extension
// unit 4, output terminal 5.
inline Bytes TypicalVcBlock(uint16_t bcd_uvc = 0x0100) {
  return Cat({VcHeader(bcd_uvc, {0x01}), CameraTerminal(1),
              ProcessingUnit(2, 1, 2, bcd_uvc >= 0x0110),
              ExtensionUnit(3, camera::XuPropertySet, 24, {2}), ExtensionUnit(4, kOtherXu, 8, {3}),
              OutputTerminal(5, 4)});
}

}  // namespace usbtest
