/*
 * Checks that PlanPropertyRequest turns a topology property record into a class control request
 * aimed at the programming extension unit, and that FailureFromLibusb maps libusb errors to codes
 * and text. Typical parses the typical descriptor block. Record builds a 32-byte node record whose
 * leading bytes are overwritten with a chosen property set, so each test can vary set, selector,
 * flags and node. Plans are checked through their kind and the eight setup bytes from SetupBytes.
 */
#include "camera/usb/uvc_requests.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <string>
#include <vector>

#include "camera/transport.h"
#include "vc_blocks.h"

namespace {

using camera::platform::HResult;
using camera::usb::ClassRequest;
using camera::usb::PlannedRequest;
using camera::usb::PlanPropertyRequest;
using camera::usb::SetupBytes;
using camera::usb::VideoControlInfo;
using usbtest::Bytes;

// Both kinds carry the topology flag. Without it a request is refused as a filter-level set.
constexpr uint32_t kGet = camera::kKsPropertyTypeTopology | camera::kKsPropertyTypeGet;
constexpr uint32_t kSet = camera::kKsPropertyTypeTopology | camera::kKsPropertyTypeSet;

// EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a value.
VideoControlInfo Typical() {
  VideoControlInfo info;
  const Bytes block = usbtest::TypicalVcBlock();
  EXPECT_EQ(camera::usb::ParseVideoControl(block.data(), block.size(), &info), 1);
  return info;
}

std::array<uint8_t, 32> Record(uint32_t selector, uint32_t flags, int32_t node,
                               const camera::platform::Guid& set = camera::XuPropertySet) {
  // The set GUID is copied over the start of the record after BuildKspNode, replacing whatever set
  // that builder put there.
  std::array<uint8_t, 32> prop = camera::BuildKspNode(selector, flags, node);
  std::copy(set.bytes.begin(), set.bytes.end(), prop.begin());
  return prop;
}

TEST(PlanPropertyRequest, MapsGetsAndSetsToClassRequestsOnTheExtensionUnit) {
  struct Case {
    const char* name;
    uint32_t selector;
    uint32_t flags;
    int32_t node;
    uint32_t data_len;
    uint8_t interface_number;
    ClassRequest kind;
    std::array<uint8_t, 8> setup;
  };
  // Node 2 is the third parsed node, unit 3, which shows as 0x03 in byte 5. The selector lands in
  // byte 3 (24 as 0x18) and the data length in bytes 6 to 7 (36 as 0x24, 0x00). A get with no data
  // becomes GET_LEN with a length of 2.
  const std::vector<Case> cases = {
      {"register set: SET_CUR, unit 3",
       4,
       kSet,
       2,
       4,
       0,
       ClassRequest::kSetCur,
       {0x21, 0x01, 0x00, 0x04, 0x00, 0x03, 0x04, 0x00}},
      {"size query: GET_LEN of two bytes",
       24,
       kGet,
       2,
       0,
       0,
       ClassRequest::kGetLen,
       {0xA1, 0x85, 0x00, 0x18, 0x00, 0x03, 0x02, 0x00}},
      {"read: GET_CUR of the size asked",
       24,
       kGet,
       2,
       36,
       0,
       ClassRequest::kGetCur,
       {0xA1, 0x81, 0x00, 0x18, 0x00, 0x03, 0x24, 0x00}},
      {"page staging set of 33 bytes",
       23,
       kSet,
       2,
       33,
       0,
       ClassRequest::kSetCur,
       {0x21, 0x01, 0x00, 0x17, 0x00, 0x03, 0x21, 0x00}},
      {"interface number in the low byte of wIndex",
       5,
       kGet,
       2,
       4,
       2,
       ClassRequest::kGetCur,
       {0xA1, 0x81, 0x00, 0x05, 0x02, 0x03, 0x04, 0x00}},
      {"largest selector and length",
       255,
       kSet,
       2,
       0xFFFF,
       0,
       ClassRequest::kSetCur,
       {0x21, 0x01, 0x00, 0xFF, 0x00, 0x03, 0xFF, 0xFF}},
  };
  // The block is parsed once and shared by all cases.
  const VideoControlInfo info = Typical();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<uint8_t, 32> prop = Record(c.selector, c.flags, c.node);
    PlannedRequest plan;
    ASSERT_EQ(
        PlanPropertyRequest(prop.data(), prop.size(), c.data_len, info, c.interface_number, &plan),
        camera::platform::kOk);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(SetupBytes(plan.setup), c.setup);
  }
}

TEST(PlanPropertyRequest, AddressesTheUnitOfTheNodeNamed) {
  // Two extension units with the programming code: the node id picks which one.
  const Bytes block = usbtest::Cat({usbtest::VcHeader(0x0100, {1}),
                                    usbtest::ExtensionUnit(9, camera::XuPropertySet, 24, {}),
                                    usbtest::ExtensionUnit(12, camera::XuPropertySet, 24, {9})});
  VideoControlInfo info;
  ASSERT_EQ(camera::usb::ParseVideoControl(block.data(), block.size(), &info), 1);
  // With no terminal before them, node 0 is unit 9 and node 1 is unit 12. The node number indexes
  // info.nodes, not a unit id.
  for (auto [node, unit] : {std::pair{0, 9}, std::pair{1, 12}}) {
    const std::array<uint8_t, 32> prop = Record(4, kSet, node);
    PlannedRequest plan;
    ASSERT_EQ(PlanPropertyRequest(prop.data(), prop.size(), 4, info, 0, &plan),
              camera::platform::kOk);
    // The unit id fills the high byte of wIndex, and interface 0 leaves the low byte 0.
    EXPECT_EQ(plan.setup.index, unit << 8);
  }
}

TEST(PlanPropertyRequest, RefusesWhatTheExtensionUnitDoesNotOffer) {
  const camera::platform::Guid other_set = usbtest::kOtherXu;
  struct Case {
    const char* name;
    std::array<uint8_t, 32> prop;
    uint32_t prop_len;
    uint32_t data_len;
    HResult expected;
  };
  // A wrong set, or the right set on a node that is not its unit, gives kSetNotFound. A node
  // outside the parsed list or a selector outside 1 to 255 gives kNotFound. A get and set
  // together, or other flag bits, give kNotSupported. A record under 32 bytes or data over 0xFFFF
  // gives kInvalidParameter.
  const std::vector<Case> cases = {
      {"another property set on the programming unit", Record(4, kSet, 2, other_set), 32, 4,
       camera::platform::kSetNotFound},
      {"the programming set on another extension unit", Record(4, kSet, 3), 32, 4,
       camera::platform::kSetNotFound},
      {"the programming set on a processing unit", Record(4, kSet, 1), 32, 4,
       camera::platform::kSetNotFound},
      {"the programming set on the camera terminal", Record(4, kGet, 0), 32, 0,
       camera::platform::kSetNotFound},
      {"node -1 (no extension node found)", Record(4, kSet, -1), 32, 4,
       camera::platform::kNotFound},
      {"node past the topology", Record(4, kSet, 5), 32, 4, camera::platform::kNotFound},
      {"selector 0", Record(0, kSet, 2), 32, 4, camera::platform::kNotFound},
      {"selector above one byte", Record(0x104, kSet, 2), 32, 4, camera::platform::kNotFound},
      {"filter-level set (no topology flag)", Record(4, camera::kKsPropertyTypeSet, 2), 32, 4,
       camera::platform::kSetNotFound},
      {"get and set at once", Record(4, kGet | kSet, 2), 32, 4, camera::usb::kNotSupported},
      {"basic-support query", Record(4, camera::kKsPropertyTypeTopology | 0x200, 2), 32, 0,
       camera::usb::kNotSupported},
      {"record shorter than a node record", Record(4, kSet, 2), 31, 4,
       camera::usb::kInvalidParameter},
      {"more data than a control transfer carries", Record(4, kSet, 2), 32, 0x10000,
       camera::usb::kInvalidParameter},
  };
  const VideoControlInfo info = Typical();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlannedRequest plan;
    EXPECT_EQ(PlanPropertyRequest(c.prop.data(), c.prop_len, c.data_len, info, 0, &plan),
              c.expected);
    // Every refusal code here has a non-empty text.
    EXPECT_NE(camera::usb::TextForRefusal(c.expected), "");
  }
}

TEST(PlanPropertyRequest, RefusesTheTunnelRecord) {
  const uint8_t payload[4] = {0x20, 0x03, 0x81, 0x24};
  const std::array<uint8_t, 96> tunnel =
      camera::BuildTunnelRequest(camera::kKsPropertyTypeSet, 1, 4, 4, payload, 4);
  PlannedRequest plan;
  // The 96-byte tunnel record is long enough yet refused as an unknown set.
  EXPECT_EQ(PlanPropertyRequest(tunnel.data(), tunnel.size(), tunnel.size(), Typical(), 0, &plan),
            camera::platform::kSetNotFound);
  // A null record of length 0 is refused as invalid before any lookup.
  EXPECT_EQ(PlanPropertyRequest(nullptr, 0, 0, Typical(), 0, &plan),
            camera::usb::kInvalidParameter);
}

TEST(FailureFromLibusb, GivesTheCodeAndTheCauseOfEachFailure) {
  struct Case {
    int error;
    HResult code;
  };
  // Pipe, I/O and overflow errors share one general failure code, while timeout, disconnection and
  // access each get their own.
  const std::vector<Case> cases = {
      {LIBUSB_ERROR_PIPE, camera::platform::kGenFailure},
      {LIBUSB_ERROR_IO, camera::platform::kGenFailure},
      {LIBUSB_ERROR_OVERFLOW, camera::platform::kGenFailure},
      {LIBUSB_ERROR_TIMEOUT, camera::usb::kTimeout},
      {LIBUSB_ERROR_NO_DEVICE, camera::usb::kDeviceNotConnected},
      {LIBUSB_ERROR_ACCESS, camera::platform::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const camera::usb::TransferFailure failure = camera::usb::FailureFromLibusb(c.error);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_FALSE(camera::platform::Succeeded(failure.code));
    // The text is the fixed prefix, libusb's own message for the error, and CRLF.
    EXPECT_EQ(failure.text,
              std::string("USB control transfer failed: ") + libusb_strerror(c.error) + "\r\n");
  }
}

}  // namespace
