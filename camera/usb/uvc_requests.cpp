/*
 * Turns a node-addressed property record into the setup packet of a UVC class request, and puts
 * libusb failures and early refusals in the platform's terms. PlanPropertyRequest checks the
 * record against the parsed VideoControl nodes and fills a PlannedRequest. SetupBytes then
 * serializes that request's setup for the wire. Nothing here sends a transfer.
 */
#include "camera/usb/uvc_requests.h"

#include <libusb.h>

#include <cstring>

#include "camera/transport.h"

namespace camera::usb {
namespace {

// Little-endian 32-bit read; the caller guarantees four readable bytes at p.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Fields go low byte first: value 0x0300 becomes 0x00, 0x03.
std::array<uint8_t, 8> SetupBytes(const ControlSetup& s) {
  return {s.request_type,
          s.request,
          static_cast<uint8_t>(s.value),
          static_cast<uint8_t>(s.value >> 8),
          static_cast<uint8_t>(s.index),
          static_cast<uint8_t>(s.index >> 8),
          static_cast<uint8_t>(s.length),
          static_cast<uint8_t>(s.length >> 8)};
}

platform::HResult PlanPropertyRequest(const uint8_t* prop, uint32_t prop_len, uint32_t data_len,
                                      const VideoControlInfo& vc, uint8_t interface_number,
                                      PlannedRequest* out) {
  // The record holds the set GUID at bytes 0..15, the selector at 16, the flags at 20 and the node
  // id at 24, so this length check keeps every read below in range.
  if (prop == nullptr || prop_len < kKspNodeSize) return kInvalidParameter;
  const uint32_t id = Le32(prop + 16);
  const uint32_t flags = Le32(prop + 20);
  const int32_t node_id = static_cast<int32_t>(Le32(prop + 24));

  // Only node-addressed requests reach an extension unit; the camera's filter itself has no
  // property sets (in particular no tunnel).
  if ((flags & kKsPropertyTypeTopology) == 0) return platform::kSetNotFound;
  // Any bit besides topology and plain get or set makes the request unsupported.
  const uint32_t type = flags & ~kKsPropertyTypeTopology;
  if (type != kKsPropertyTypeGet && type != kKsPropertyTypeSet) return kNotSupported;
  // The data length must fit the 16-bit wLength.
  if (data_len > 0xFFFF) return kInvalidParameter;

  // A negative id produced by the signed cast is refused here, as is one past the last node.
  if (node_id < 0 || static_cast<std::size_t>(node_id) >= vc.nodes.size()) {
    return platform::kNotFound;
  }
  const VcNode& node = vc.nodes[static_cast<std::size_t>(node_id)];
  platform::Guid set;
  // Compared byte for byte with extension_code, which keeps the descriptor's byte order.
  std::memcpy(set.bytes.data(), prop, set.bytes.size());
  if (node.subtype != kVcExtensionUnit || node.extension_code != set) {
    return platform::kSetNotFound;
  }
  // Control selectors are one byte; 0 is undefined in the video class.
  if (id == 0 || id > 0xFF) return platform::kNotFound;

  ControlSetup setup;
  // For example, selector 3 on unit 5 at interface 0 gives wValue 0x0300 and wIndex 0x0500.
  setup.value = static_cast<uint16_t>(id << 8);
  setup.index = static_cast<uint16_t>(node.id << 8 | interface_number);
  if (type == kKsPropertyTypeSet) {
    out->kind = ClassRequest::kSetCur;
    setup.request_type = kRequestTypeClassInterfaceOut;
    setup.request = kSetCur;
    setup.length = static_cast<uint16_t>(data_len);
  } else if (data_len == 0) {
    out->kind = ClassRequest::kGetLen;
    setup.request_type = kRequestTypeClassInterfaceIn;
    setup.request = kGetLen;
    // The camera answers GET_LEN with the control's size in two bytes.
    setup.length = 2;
  } else {
    out->kind = ClassRequest::kGetCur;
    setup.request_type = kRequestTypeClassInterfaceIn;
    setup.request = kGetCur;
    setup.length = static_cast<uint16_t>(data_len);
  }
  out->setup = setup;
  return platform::kOk;
}

TransferFailure FailureFromLibusb(int libusb_error) {
  TransferFailure failure;
  switch (libusb_error) {
    case LIBUSB_ERROR_TIMEOUT:
      failure.code = kTimeout;
      break;
    case LIBUSB_ERROR_NO_DEVICE:
      failure.code = kDeviceNotConnected;
      break;
    case LIBUSB_ERROR_ACCESS:
      failure.code = platform::kAccessDenied;
      break;
    default:
      // A stall (the camera refused the request), an I/O error, a short transfer.
      failure.code = platform::kGenFailure;
      break;
  }
  // The text ends in CRLF, like the refusal texts.
  failure.text =
      std::string("USB control transfer failed: ") + libusb_strerror(libusb_error) + "\r\n";
  return failure;
}

std::string TextForRefusal(platform::HResult code) {
  switch (code) {
    case platform::kNotFound:
      return "The camera has no such extension-unit node or control.\r\n";
    case platform::kSetNotFound:
      return "The addressed node does not offer this property set.\r\n";
    case kInvalidParameter:
      return "The property request is malformed.\r\n";
    case kNotSupported:
      return "Only plain get and set requests reach the camera.\r\n";
    default:
      // Codes that have no refusal text get an empty string.
      return "";
  }
}

}  // namespace camera::usb
