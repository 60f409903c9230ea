/*
 * Carries extension-unit control requests to the bound camera through the platform's property
 * call. BoundCamera.HasTopology picks one of two forms: a 32-byte node-addressed record with a
 * separate data buffer (NodeSet/NodeGet), or a 96-byte tunnel record that carries the selector,
 * the length and up to 64 payload bytes itself (TunnelSet/TunnelGet). The public entry points
 * reset the sheet caption and this thread's failure record before choosing the form. The Once
 * variants bind a camera first and release it again after a node request. Every platform call
 * bumps the shared request counter, and each failing path records a result code and reason through
 * Fail.
 */
#include "camera/transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "diag/caption.h"
#include "diag/message_box.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace camera {

namespace {

// One record per thread, so a failure on one thread never shows up in another thread's
// LastRequestFailure.
thread_local RequestFailure last_failure;
// Atomic so requests on several threads can count without a lock.
std::atomic<uint64_t> requests_sent{0};

// Every request to the platform goes through here, so the count is that of the requests sent.
platform::HResult Send(platform::ControlInterface& control, const uint8_t* prop, uint32_t prop_len,
                       uint8_t* data, uint32_t data_len, uint32_t* returned) {
  ++requests_sent;
  return control.KsProperty(prop, prop_len, data, data_len, returned);
}

// Always returns 0, so callers can write `return Fail(...)` as their failed result in the 1/0
// convention.
int Fail(int32_t hr, const char* what) {
  last_failure = {hr, what};
  return 0;
}

// Little-endian whatever the host order: 0x12345678 is written as 78 56 34 12.
void PutLe32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Combined with the topology bit these are 0x10000002 (set) and 0x10000001 (get).
constexpr uint32_t kNodeSetFlags = kKsPropertyTypeTopology | kKsPropertyTypeSet;
constexpr uint32_t kNodeGetFlags = kKsPropertyTypeTopology | kKsPropertyTypeGet;
// Tunnel layout: set bytes, property id at 16, flags at 20, two 16-bit fields at 24 and 26, length
// at 28. The payload starts at 32, and 32 + 64 = 96 is the whole record.
constexpr uint32_t kTunnelLengthOffset = 28;
constexpr uint32_t kTunnelPayloadOffset = 32;
constexpr uint16_t kDirectionToCamera = 1;
constexpr uint16_t kDirectionRead = 0;
// A USB control transfer's length field is 16 bits.
constexpr uint32_t kLargestControlTransfer = 0xFFFF;

// Every request first puts the sheet caption back to its plain text (a one-shot request that
// found no camera may have changed it).
void ResetCaption() {
  static const std::string caption(diag::kSheetCaption);  // built once: this runs per request
  diag::SetSheetCaption(caption);
}

void ShowNoDeviceCaption() {
  diag::SetSheetCaption(std::string(diag::kSheetCaption) + diag::kNoDeviceSuffix);
}

// The bound control interface, kept alive for the length of one request even if a release
// or a new binding happens meanwhile.
std::shared_ptr<platform::ControlInterface> Control() {
  return BoundCamera.control;
}

int NodeSet(uint16_t selector, const uint8_t* data, uint32_t n, bool trace_success) {
  std::shared_ptr<platform::ControlInterface> control = Control();
  if (!control) return Fail(0, "no camera bound");
  // A null pointer is accepted only with n == 0, which sends a request with no data.
  if (data == nullptr && n != 0) return Fail(0, "no data");
  const auto prop = BuildKspNode(selector, kNodeSetFlags, BoundCamera.ExtensionNodeId);
  // The platform may write into the data it is given, so it gets a copy of the caller's bytes.
  std::array<uint8_t, kControlBufferSize> small;
  std::vector<uint8_t> large;
  uint8_t* copy = small.data();
  // Up to 64 bytes the copy lives on the stack; n = 100 takes a 100-byte heap vector instead.
  if (n > small.size()) {
    large.resize(n);
    copy = large.data();
  }
  if (n != 0) std::memcpy(copy, data, n);
  uint32_t returned = 0;
  // This call bypasses Send, so the comma expression increments the counter itself before the
  // call.
  const platform::HResult hr =
      (++requests_sent, control)
          ->KsProperty(prop.data(), kKspNodeSize, n != 0 ? copy : nullptr, n, &returned);
  if (!platform::Succeeded(hr)) {
    diag::Trace("Set Property %d fail, hr = %x", selector, static_cast<uint32_t>(hr));
    diag::TraceLastError();
    return Fail(hr, "the camera refused the request");
  }
  if (trace_success) diag::Trace("Set Property %d successful", selector);
  return 1;
}

int NodeGet(uint16_t selector, uint8_t* buffer, uint32_t* length, bool trace_success) {
  std::shared_ptr<platform::ControlInterface> control = Control();
  if (!control) return Fail(0, "no camera bound");
  if (buffer == nullptr || length == nullptr) return Fail(0, "no buffer");
  const auto prop = BuildKspNode(selector, kNodeGetFlags, BoundCamera.ExtensionNodeId);

  // The first call passes no buffer. The camera must answer kMoreData with the reply size in
  // `size`; any other result, plain success included, counts as failure.
  uint32_t size = 0;
  platform::HResult hr = Send(*control, prop.data(), kKspNodeSize, nullptr, 0, &size);
  if (hr != platform::kMoreData) {
    diag::Trace("Get Property %d fail, hr = %x", selector, static_cast<uint32_t>(hr));
    diag::TraceLastError();
    return Fail(hr, "the camera did not announce its reply");
  }
  // The reply is fetched into a buffer of the size the camera announced, as the protocol goes,
  // and refused afterwards when it cannot fit the caller's buffer. Only an announcement larger
  // than any control transfer can carry is refused unfetched, so a lying camera cannot make
  // the tool allocate without bound.
  if (size > kLargestControlTransfer) {
    diag::MessageBoxA(diag::kTextBufferTooSmall, diag::kCaptionError, diag::kStyleError);
    return Fail(0, "the camera announced a reply larger than any transfer");
  }
  // Zero-filled, so bytes the camera does not write read back as 0.
  std::array<uint8_t, kControlBufferSize> small{};
  std::vector<uint8_t> large;
  uint8_t* reply = small.data();
  if (size > small.size()) {
    large.assign(size, 0);
    reply = large.data();
  }
  uint32_t returned = 0;
  hr = Send(*control, prop.data(), kKspNodeSize, reply, size, &returned);
  if (!platform::Succeeded(hr)) {
    diag::Trace("Get Property %d fail, hr = %x", selector, static_cast<uint32_t>(hr));
    diag::TraceLastError();
    return Fail(hr, "the camera refused the request");
  }
  // More bytes than the buffer handed over cannot have been delivered into it.
  if (returned > kControlBufferSize || returned > size) {
    diag::MessageBoxA(diag::kTextBufferTooSmall, diag::kCaptionError, diag::kStyleError);
    return Fail(0, "the reply is larger than the buffer");
  }
  // The check above caps `returned` at 64, the caller's buffer size. For example, a reply
  // announced at 100 bytes is fetched into the heap, but 80 returned bytes are refused rather than
  // copied.
  std::memcpy(buffer, reply, returned);
  *length = returned;
  if (trace_success) {
    // Only the first reply byte is traced, or 0 for an empty reply.
    diag::Trace("Get Property %d successful! length = %d, data = %d", selector,
                static_cast<int>(returned), returned != 0 ? reply[0] : 0);
  }
  return 1;
}

int TunnelSet(uint16_t selector, const uint8_t* data, uint32_t n) {
  // Checked before anything else, since the tunnel record has room for only 64 payload bytes.
  if (n > kControlBufferSize) return Fail(0, "the request is larger than a transfer");
  std::shared_ptr<platform::ControlInterface> control = Control();
  if (!control) return Fail(0, "no camera bound");
  if (data == nullptr && n != 0) return Fail(0, "no data");
  // The length field and the payload count are both n.
  auto record = BuildTunnelRequest(kKsPropertyTypeSet, kDirectionToCamera, selector, n, data, n);
  uint32_t returned = 0;
  // The same record is both input and output buffer, so the platform may write its reply over the
  // request.
  const platform::HResult hr = (++requests_sent, control)
                                   ->KsProperty(record.data(), kTunnelRequestSize, record.data(),
                                                kTunnelRequestSize, &returned);
  if (!platform::Succeeded(hr)) {
    diag::Trace("Set Property fail, hr = %x", static_cast<uint32_t>(hr));
    diag::TraceLastError();
    // Unlike the node form, a refused tunnel request calls ReleaseCamera, so the Once callers need
    // not release after it.
    ReleaseCamera();
    return Fail(hr, "the camera refused the request");
  }
  diag::Trace("Set Property success, hr = %x , ulBytesReturned = %d", static_cast<uint32_t>(hr),
              static_cast<int>(returned));
  return 1;
}

int TunnelGet(uint16_t selector, uint8_t* buffer, uint32_t* length) {
  std::shared_ptr<platform::ControlInterface> control = Control();
  if (!control) return Fail(0, "no camera bound");
  if (buffer == nullptr || length == nullptr) return Fail(0, "no buffer");
  // `*length` is read here as the amount to ask for and overwritten at the end with the amount
  // delivered.
  const uint32_t asked = *length;

  // A read takes two exchanges: a set-type record with the read direction and the asked length
  // announces it, then a get-type record fetches the reply.
  auto setup = BuildTunnelRequest(kKsPropertyTypeSet, kDirectionRead, selector, asked, nullptr, 0);
  uint32_t returned = 0;
  platform::HResult hr = (++requests_sent, control)
                             ->KsProperty(setup.data(), kTunnelRequestSize, setup.data(),
                                          kTunnelRequestSize, &returned);
  if (!platform::Succeeded(hr)) {
    diag::Trace("Set Property fail, hr = %x", static_cast<uint32_t>(hr));
    diag::TraceLastError();
    ReleaseCamera();
    return Fail(hr, "the camera refused the read");
  }

  auto record = BuildTunnelRequest(kKsPropertyTypeGet, kDirectionRead, selector, asked, nullptr, 0);
  returned = 0;
  hr = (++requests_sent, control)
           ->KsProperty(record.data(), kTunnelRequestSize, record.data(), kTunnelRequestSize,
                        &returned);
  if (!platform::Succeeded(hr)) {
    diag::Trace("Get Property fail, hr = %x", static_cast<uint32_t>(hr));
    diag::TraceLastError();
    ReleaseCamera();
    return Fail(hr, "the camera refused the request");
  }
  diag::Trace("ulBytesReturned = %d ", static_cast<int>(returned));

  // The delivered count comes from the length field of the record the platform wrote back. For
  // example, asked 8 and 8 written there copies 8 bytes from offset 32.
  const uint32_t delivered = GetLe32(record.data() + kTunnelLengthOffset);
  // 64 bounds the copy both inside the record's payload area and inside the caller's 64-byte
  // buffer.
  if (delivered > kControlBufferSize) {
    diag::Trace("Get Property failed ! Buffer is too small !");
    return Fail(0, "the reply is larger than the buffer");
  }
  std::memcpy(buffer, record.data() + kTunnelPayloadOffset, delivered);
  *length = delivered;
  for (uint32_t i = 0; i < delivered; ++i) {
    diag::Trace("DATABUFFER[%d] = %d", static_cast<int>(i), buffer[i]);
  }
  return 1;
}

}  // namespace

uint64_t RequestsSent() {
  return requests_sent.load();
}

void ResetRequestsSent() {
  requests_sent.store(0);
}

RequestFailure LastRequestFailure() {
  return last_failure;
}

void NoteRequestFailure(int32_t hr, const char* what) {
  Fail(hr, what);
}

// Layout: property-set bytes at the start, id at 16, flags at 20, node id at 24, with the
// remaining bytes left zero by the value-initialised array.
std::array<uint8_t, kKspNodeSize> BuildKspNode(uint32_t id, uint32_t flags, int32_t node_id) {
  std::array<uint8_t, kKspNodeSize> record{};
  std::memcpy(record.data(), XuPropertySet.bytes.data(), XuPropertySet.bytes.size());
  PutLe32(record.data() + 16, id);
  PutLe32(record.data() + 20, flags);
  PutLe32(record.data() + 24, static_cast<uint32_t>(node_id));
  return record;  // Reserved (offset 28) stays 0.
}

// The payload copy is clamped to 64 bytes so it cannot run past the 96-byte record, while the
// length field keeps the caller's value unclamped.
std::array<uint8_t, kTunnelRequestSize> BuildTunnelRequest(uint32_t flags, uint16_t direction,
                                                           uint16_t selector, uint32_t length,
                                                           const uint8_t* payload, uint32_t n) {
  std::array<uint8_t, kTunnelRequestSize> record{};
  std::memcpy(record.data(), TunnelPropertySet.bytes.data(), TunnelPropertySet.bytes.size());
  PutLe32(record.data() + 16, kTunnelPropertyId);
  PutLe32(record.data() + 20, flags);
  PutLe16(record.data() + 24, direction);
  PutLe16(record.data() + 26, selector);
  PutLe32(record.data() + kTunnelLengthOffset, length);
  if (payload != nullptr) {
    std::memcpy(record.data() + kTunnelPayloadOffset, payload, std::min(n, kControlBufferSize));
  }
  return record;
}

int SetControl(uint16_t selector, const uint8_t* data, uint32_t n) {
  ResetCaption();
  // Cleared first, so whatever the record holds after this call describes this request only.
  last_failure = {};
  // The node form traces success on a set but not on a get; the Once variants reverse this.
  if (BoundCamera.HasTopology) return NodeSet(selector, data, n, /*trace_success=*/true);
  return TunnelSet(selector, data, n);
}

int GetControl(uint16_t selector, uint8_t* buffer, uint32_t* length) {
  ResetCaption();
  last_failure = {};
  if (BoundCamera.HasTopology) return NodeGet(selector, buffer, length, /*trace_success=*/false);
  return TunnelGet(selector, buffer, length);
}

int SetControlOnce(uint16_t selector, const uint8_t* data, uint32_t n) {
  ResetCaption();
  last_failure = {};
  if (!BindCamera()) {
    // The suffix stays until the next request's ResetCaption puts the plain caption back.
    ShowNoDeviceCaption();
    return Fail(0, "no camera could be bound");
  }
  // On success a tunnel set leaves the camera bound, since TunnelSet releases only on refusal; the
  // node form always releases below, whatever NodeSet returned.
  if (!BoundCamera.HasTopology) return TunnelSet(selector, data, n);
  const int ok = NodeSet(selector, data, n, /*trace_success=*/false);
  ReleaseCamera();
  return ok;
}

int GetControlOnce(uint16_t selector, uint8_t* buffer, uint32_t* length) {
  ResetCaption();
  last_failure = {};
  if (!BindCamera()) {
    ShowNoDeviceCaption();
    return Fail(0, "no camera could be bound");
  }
  if (!BoundCamera.HasTopology) return TunnelGet(selector, buffer, length);
  const int ok = NodeGet(selector, buffer, length, /*trace_success=*/true);
  ReleaseCamera();
  return ok;
}

}  // namespace camera
