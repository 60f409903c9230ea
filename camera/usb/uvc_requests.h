// How a node-addressed property request becomes a UVC class request to the camera's
// VideoControl interface, and how a failed USB transfer is reported in the platform's terms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "camera/platform.h"
#include "camera/usb/uvc_descriptors.h"

namespace camera::usb {

// Class requests of the video class.
inline constexpr uint8_t kRequestTypeClassInterfaceOut = 0x21;
inline constexpr uint8_t kRequestTypeClassInterfaceIn = 0xA1;
inline constexpr uint8_t kSetCur = 0x01;
inline constexpr uint8_t kGetCur = 0x81;
inline constexpr uint8_t kGetLen = 0x85;

// Failure codes besides those of platform.h.
inline constexpr platform::HResult kInvalidParameter = static_cast<platform::HResult>(0x80070057);
inline constexpr platform::HResult kNotSupported = static_cast<platform::HResult>(0x80070032);
inline constexpr platform::HResult kTimeout = static_cast<platform::HResult>(0x800705B4);
inline constexpr platform::HResult kDeviceNotConnected = static_cast<platform::HResult>(0x8007048F);

// The 8-byte setup packet of a control transfer.
struct ControlSetup {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  friend bool operator==(const ControlSetup&, const ControlSetup&) = default;
};

// As it goes on the wire (16-bit fields little-endian).
std::array<uint8_t, 8> SetupBytes(const ControlSetup& setup);

enum class ClassRequest { kSetCur, kGetLen, kGetCur };

struct PlannedRequest {
  ClassRequest kind = ClassRequest::kSetCur;
  ControlSetup setup;
};

// Checks a property request (the 32-byte node record `prop`, and the data length) against the
// camera's VideoControl interface and gives the class request that carries it:
// - a set is SET_CUR of `data_len` bytes, a get with no data a size query (GET_LEN, 2 bytes),
//   a get with data GET_CUR of `data_len` bytes; wValue = selector << 8, wIndex = unit id << 8 |
//   interface number;
// - the addressed node must be an extension unit whose guidExtensionCode is the record's
//   property set: kNotFound for a node id outside the topology or a selector outside 1..255,
//   kSetNotFound for another node or set (nothing is sent to another unit), kSetNotFound too for
//   a request without the topology flag (the filter offers no filter-level property sets);
// - kInvalidParameter for a record shorter than 32 bytes or a data length above 65535,
//   kNotSupported for a request type other than a plain get or set.
// kOk with `out` filled, or the failure code.
platform::HResult PlanPropertyRequest(const uint8_t* prop, uint32_t prop_len, uint32_t data_len,
                                      const VideoControlInfo& vc, uint8_t interface_number,
                                      PlannedRequest* out);

// A failed libusb call in the platform's terms: the result code and the text the thread's last
// error carries.
struct TransferFailure {
  platform::HResult code = platform::kGenFailure;
  std::string text;
};
TransferFailure FailureFromLibusb(int libusb_error);

// The system text for the failure codes a request can be refused with before anything is sent.
std::string TextForRefusal(platform::HResult code);

}  // namespace camera::usb
