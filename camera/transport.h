// Extension-unit control transfers as property requests, in the node-addressed and the
// tunnel wire form.
#pragma once

#include <array>
#include <cstdint>

#include "camera/platform.h"

namespace camera {

// {3C6E1F52-7A0D-4B89-9E14-D25B07A8C6F3}
inline constexpr platform::Guid XuPropertySet = platform::Guid::Make(
    0x3C6E1F52, 0x7A0D, 0x4B89, {0x9E, 0x14, 0xD2, 0x5B, 0x07, 0xA8, 0xC6, 0xF3});
// {8F4D2A67-1C3B-4E5A-B7D0-6E29C4F1A853}
inline constexpr platform::Guid TunnelPropertySet = platform::Guid::Make(
    0x8F4D2A67, 0x1C3B, 0x4E5A, {0xB7, 0xD0, 0x6E, 0x29, 0xC4, 0xF1, 0xA8, 0x53});
inline constexpr uint32_t kTunnelPropertyId = 7;

inline constexpr uint32_t kKsPropertyTypeGet = 0x00000001;
inline constexpr uint32_t kKsPropertyTypeSet = 0x00000002;
inline constexpr uint32_t kKsPropertyTypeTopology = 0x10000000;

enum : uint16_t {
  RegisterControl = 4,
  EepromByteControl = 5,
  PageDataControl = 23,
  BlockControl = 24,
};

inline constexpr uint32_t kControlBufferSize = 64;
inline constexpr uint32_t kKspNodeSize = 32;
inline constexpr uint32_t kTunnelRequestSize = 96;

// The 32-byte node-addressed request record.
std::array<uint8_t, kKspNodeSize> BuildKspNode(uint32_t id, uint32_t flags, int32_t node_id);
// The 96-byte tunnel record: payload zero-filled, then `n` bytes of `payload` (n <= 64).
std::array<uint8_t, kTunnelRequestSize> BuildTunnelRequest(uint32_t flags, uint16_t direction,
                                                           uint16_t selector, uint32_t length,
                                                           const uint8_t* payload, uint32_t n);

// Why the last request of this thread failed, for the reason a job gives: `hr` is the result
// code when the platform refused the request (0 otherwise), `what` a few words. Each request
// starts with an empty record, so what is there after a failure belongs to that failure.
struct RequestFailure {
  int32_t hr = 0;
  const char* what = nullptr;  // nullptr: the last request did not fail here
};
RequestFailure LastRequestFailure();
// Property requests handed to the platform since the start (or the last reset): what a run
// sent, for the station's summary.
uint64_t RequestsSent();
void ResetRequestsSent();
// The operations above the transport note a reply they cannot use the same way.
void NoteRequestFailure(int32_t hr, const char* what);

// n at most 64. 1 = done, 0 = failed.
int SetControl(uint16_t selector, const uint8_t* data, uint32_t n);
// `buffer` holds 64 bytes; `length` in: the length asked for (tunnel form), out: delivered.
int GetControl(uint16_t selector, uint8_t* buffer, uint32_t* length);
// As above, binding the camera first (and releasing it again in the node form).
int SetControlOnce(uint16_t selector, const uint8_t* data, uint32_t n);
int GetControlOnce(uint16_t selector, uint8_t* buffer, uint32_t* length);

}  // namespace camera
