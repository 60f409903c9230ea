// The two wire forms of the property transport, its failure handling and the one-shot forms.
#include "camera/transport.h"

#include <array>
#include <string>
#include <vector>

#include "camera_test.h"
#include "diag/texts.h"
#include "support/hex.h"

namespace camera::testing {
namespace {

using tsupport::Hex;

// Hex forms of the two property set identifiers that begin every node record and every tunnel
// record.
constexpr char kXuSet[] = "521f6e3c0d7a894b9e14d25b07a8c6f3";
constexpr char kTunnelSet[] = "672a4d8f3b1c5a4eb7d06e29c4f1a853";
const std::string kNoDeviceCaption = std::string(diag::kSheetCaption) + diag::kNoDeviceSuffix;
// These are the data bytes the simulated-camera test logs for WriteRegister(0x8103, 36).
const uint8_t kWrite8103[4] = {0x20, 0x03, 0x81, 0x24};

// A node record is the node set identifier followed by the three arguments as little-endian 32-bit
// fields, then a zero field. For example, 4 becomes 04000000, 0x10000002 becomes 02000010 and a
// node id of -1 becomes ffffffff.
TEST(RecordLayout, KspNodeIsByteExact) {
  EXPECT_EQ(Hex(BuildKspNode(4, 0x10000002, 2)), std::string(kXuSet) +
                                                     "04000000"
                                                     "02000010"
                                                     "02000000"
                                                     "00000000");
  EXPECT_EQ(Hex(BuildKspNode(24, 0x10000001, -1)), std::string(kXuSet) +
                                                       "18000000"
                                                       "01000010"
                                                       "ffffffff"
                                                       "00000000");
}

// A tunnel record is 96 bytes: 16 for the set identifier, then a fixed 07000000, the first
// argument as 32 bits, the second and third as 16 bits each and the fourth as 32 bits. A 64-byte
// payload follows, zero-padded after the given bytes.
TEST(RecordLayout, TunnelRequestIsByteExact) {
  const uint8_t payload[4] = {0x20, 0x03, 0x81, 0x24};
  EXPECT_EQ(Hex(BuildTunnelRequest(2, 1, 4, 4, payload, 4)), std::string(kTunnelSet) +
                                                                 "07000000"
                                                                 "02000000"
                                                                 "0100"
                                                                 "0400"
                                                                 "04000000"
                                                                 "20038124" +
                                                                 std::string(120, '0'));
  // With no payload pointer and a count of 0, the whole 64-byte payload is zeros.
  EXPECT_EQ(Hex(BuildTunnelRequest(1, 0, 24, 36, nullptr, 0)), std::string(kTunnelSet) +
                                                                   "07000000"
                                                                   "01000000"
                                                                   "0000"
                                                                   "1800"
                                                                   "24000000" +
                                                                   std::string(128, '0'));
  // The payload never spills past the record, whatever count is passed.
  std::array<uint8_t, 80> big;
  big.fill(0xAB);
  // Eighty bytes are offered, but the record still holds only 64 of them.
  const auto record = BuildTunnelRequest(2, 1, 24, 80, big.data(), 80);
  std::string ab;
  for (int i = 0; i < 64; ++i) ab += "ab";
  // Hex offset 56 is byte 28, just past the two 16-bit fields. The fourth argument is kept as
  // given (80, written 50000000), and exactly 64 bytes of ab follow it.
  EXPECT_EQ(Hex(record).substr(56), "50000000" + ab);
}

// Both binders clear the capture after binding, so the traces and events a test checks come only
// from its own requests.
class TransportTest : public CameraTest {
 protected:
  // Binds a camera of the node form, where HasTopology is 1.
  void BindNode() {
    fake_.devices = {Camera()};
    ASSERT_EQ(BindCamera(), 1);
    ASSERT_EQ(BoundCamera.HasTopology, 1);
    capture_.Clear();
  }
  // Binds a camera of the tunnel form, where HasTopology is 0.
  void BindTunnel() {
    fake_.devices = {TunnelCamera()};
    ASSERT_EQ(BindCamera(), 1);
    ASSERT_EQ(BoundCamera.HasTopology, 0);
    capture_.Clear();
  }
  // Returns the fake controller's call list by reference, so tests can clear it between setup and
  // the request under test.
  std::vector<Call>& Calls() { return Controller().calls; }
};

// A node set is a single call. Its property is the node record with 0x10000002 and node 2, and its
// data is the caller's four bytes unchanged.
TEST_F(TransportTest, NodeSetSendsTheCallersBytesUnderTheNodeRecord) {
  BindNode();
  ASSERT_EQ(SetControl(RegisterControl, kWrite8103, 4), 1);
  ASSERT_EQ(Calls().size(), 1u);
  const Call& call = Calls()[0];
  EXPECT_EQ(Hex(call.prop), Hex(BuildKspNode(4, 0x10000002, 2)));
  EXPECT_EQ(call.data_len, 4u);
  EXPECT_EQ(Hex(call.data_in), "20038124");
  EXPECT_EQ(Traces(), std::vector<std::string>{"Set Property 4 successful"});
  EXPECT_EQ(Controller().registers[0x8103], 0x24);
}

// The select write first puts the register address into the controller. After it, calls and traces
// are cleared so that only the get is checked.
TEST_F(TransportTest, NodeGetQueriesTheSizeThenReads) {
  BindNode();
  Controller().registers[0xB4AE] = 0x5A;
  const uint8_t select[4] = {0x00, 0xAE, 0xB4, 0x00};
  ASSERT_EQ(SetControl(RegisterControl, select, 4), 1);
  Calls().clear();
  monitor_.lines.clear();

  std::array<uint8_t, 64> buffer{};
  uint32_t length = 0;  // the node form does not use the length asked for
  // The get makes two calls with the same record, carrying 0x10000001. The first is a size query
  // without data; the second reads into a zero-filled buffer of the reported size, 4 bytes.
  ASSERT_EQ(GetControl(RegisterControl, buffer.data(), &length), 1);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Hex(buffer.data(), 4), "00aeb45a");
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Hex(Calls()[0].prop), Hex(BuildKspNode(4, 0x10000001, 2)));
  EXPECT_FALSE(Calls()[0].has_data);
  EXPECT_EQ(Calls()[0].data_len, 0u);
  EXPECT_EQ(Calls()[1].prop, Calls()[0].prop);
  EXPECT_EQ(Hex(Calls()[1].data_in), "00000000");  // zero-filled, of the size reported
  // A successful node get writes no trace.
  EXPECT_TRUE(Traces().empty());
}

// 64 bytes is the largest reply the node form accepts; the NodeReplyOf65 row below shows 65 being
// refused.
TEST_F(TransportTest, NodeGetDeliversExactly64Bytes) {
  BindNode();
  Controller().reply_bytes = 64;
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 0;
  EXPECT_EQ(GetControl(BlockControl, buffer.data(), &length), 1);
  EXPECT_EQ(length, 64u);
  EXPECT_TRUE(boxes_.boxes().empty());
}

// NodesWithExtensionAt(-1, 3) leaves the camera without an extension node, so requests carry node
// id -1 and the controller refuses them.
TEST_F(TransportTest, NodeRequestsCarryMinusOneWithoutExtensionNode) {
  FakeDeviceSpec spec = Camera();
  spec.node_types = NodesWithExtensionAt(-1, 3);
  fake_.devices = {spec};
  ASSERT_EQ(BindCamera(), 1);
  EXPECT_EQ(SetControl(RegisterControl, kWrite8103, 4), 0);  // the camera knows node 2 only
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].NodeId(), -1);
  EXPECT_EQ(Traces()[0], "Set Property 4 fail, hr = 80070490");
}

// The tunnel set sends the same record as both property and data, without the topology flag, and
// the controller still applies it to register 0x8103.
TEST_F(TransportTest, TunnelSetSendsOneRecordAsPropertyAndData) {
  BindTunnel();
  ASSERT_EQ(SetControl(RegisterControl, kWrite8103, 4), 1);
  ASSERT_EQ(Calls().size(), 1u);
  const Call& call = Calls()[0];
  const std::string record = Hex(BuildTunnelRequest(2, 1, 4, 4, kWrite8103, 4));
  EXPECT_EQ(Hex(call.prop), record);
  EXPECT_EQ(Hex(call.data_in), record);
  // 96 is the full record: 32 bytes of identifier and header plus the 64-byte payload.
  EXPECT_EQ(call.data_len, 96u);
  EXPECT_EQ(call.Flags() & kKsPropertyTypeTopology, 0u);
  EXPECT_EQ(Traces(),
            std::vector<std::string>{"Set Property success, hr = 0 , ulBytesReturned = 0"});
  EXPECT_EQ(Controller().registers[0x8103], 0x24);
}

// 64 data bytes are sent. 65 are refused before any call is made, with no trace and no release of
// the filter.
TEST_F(TransportTest, TunnelSetOf64IsSent65IsNot) {
  BindTunnel();
  std::array<uint8_t, 65> data{};
  EXPECT_EQ(SetControl(BlockControl, data.data(), 64), 1);
  EXPECT_EQ(Calls().size(), 1u);
  monitor_.lines.clear();
  EXPECT_EQ(SetControl(BlockControl, data.data(), 65), 0);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(Traces().empty());
  EXPECT_TRUE(Events("release").empty());
}

// A tunnel get is a setup set whose first field is 2, followed by a read whose first field is 1.
// Both carry the length asked for, 4.
TEST_F(TransportTest, TunnelGetSetsUpThenReads) {
  BindTunnel();
  const uint8_t select[4] = {0x00, 0xAE, 0xB4, 0x00};
  Controller().registers[0xB4AE] = 0x84;
  ASSERT_EQ(SetControl(RegisterControl, select, 4), 1);
  Calls().clear();
  monitor_.lines.clear();

  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  ASSERT_EQ(GetControl(RegisterControl, buffer.data(), &length), 1);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Hex(buffer.data(), 4), "00aeb484");
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Hex(Calls()[0].prop), Hex(BuildTunnelRequest(2, 0, 4, 4, nullptr, 0)));
  EXPECT_EQ(Hex(Calls()[1].prop), Hex(BuildTunnelRequest(1, 0, 4, 4, nullptr, 0)));
  for (const Call& call : Calls()) EXPECT_EQ(call.Flags() & kKsPropertyTypeTopology, 0u);
  // The read traces the returned count, 96, then each delivered byte in decimal: 0x00 is 0, 0xAE
  // is 174, 0xB4 is 180 and 0x84 is 132.
  EXPECT_EQ(Traces(), (std::vector<std::string>{"ulBytesReturned = 96 ", "DATABUFFER[0] = 0",
                                                "DATABUFFER[1] = 174", "DATABUFFER[2] = 180",
                                                "DATABUFFER[3] = 132"}));
}

// A reply of zero bytes still counts as success: length becomes 0 and the buffer keeps its 0xEE
// fill.
TEST_F(TransportTest, TunnelReplyOfLengthZeroDeliversNothing) {
  BindTunnel();
  Controller().reply_bytes = 0;
  std::array<uint8_t, 64> buffer;
  buffer.fill(0xEE);
  uint32_t length = 4;
  EXPECT_EQ(GetControl(RegisterControl, buffer.data(), &length), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], 0xEE);
  // Only the count line is traced, since no bytes are delivered.
  EXPECT_EQ(Traces(), std::vector<std::string>{"ulBytesReturned = 96 "});
}

// One row per line of the failure table. Each starts from a bound camera of the given form.
struct FailureCase {
  const char* name;
  bool tunnel;
  bool get;
  std::function<void(FakeController&)> fault;
  std::vector<std::string> traces;  // exact, in order
  std::vector<Box> boxes;
  bool releases;      // the failure releases the bound filter
  std::size_t calls;  // requests that reached the platform
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The second trace line that each refused call adds after its hr line.
const char kLastErrorText[] = "A device attached to the system is not functioning.\r\n";

// Runs each FailureCase row as a separate test.
class FailureTest : public TransportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailsAndReportsAsItShould) {
  const FailureCase& c = GetParam();
  if (c.tunnel) {
    BindTunnel();
  } else {
    BindNode();
  }
  c.fault(Controller());
  std::array<uint8_t, 80> buffer;
  buffer.fill(0xEE);
  uint32_t length = 4;
  // Each row either reads with GetControl into the 0xEE-filled buffer or sends kWrite8103 with
  // SetControl.
  const int result = c.get ? GetControl(RegisterControl, buffer.data(), &length)
                           : SetControl(RegisterControl, kWrite8103, 4);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Traces(), c.traces);
  EXPECT_EQ(boxes_.boxes(), c.boxes);
  EXPECT_EQ(Calls().size(), c.calls);
  // Only tunnel rows release the bound filter, and not TunnelReplyAbove64. A release shows both as
  // a null filter and as exactly one release event.
  EXPECT_EQ(BoundCamera.filter == nullptr, c.releases);
  EXPECT_EQ(Events("release").size(), c.releases ? 1u : 0u);
  // `control` stays usable either way.
  EXPECT_NE(BoundCamera.control, nullptr);
  // Nothing lands in the caller's buffer.
  for (uint8_t b : buffer) ASSERT_EQ(b, 0xEE);
}

// The lambda names each instantiation after its row, so every row name must be usable as a test
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureTest,
    ::testing::Values(FailureCase{"NodeSetRefused",
                                  false,
                                  false,
                                  [](FakeController& c) { c.fail_calls = {1}; },
                                  {"Set Property 4 fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  false,
                                  1},
                      FailureCase{"SizeQueryAnsweredSuccess",
                                  false,
                                  true,
                                  [](FakeController& c) { c.size_query_hr = platform::kOk; },
                                  {"Get Property 4 fail, hr = 0"},
                                  {},
                                  false,
                                  1},
                      FailureCase{"SizeQueryRefused",
                                  false,
                                  true,
                                  [](FakeController& c) { c.fail_calls = {1}; },
                                  {"Get Property 4 fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  false,
                                  1},
                      FailureCase{"NodeGetRefused",
                                  false,
                                  true,
                                  [](FakeController& c) { c.fail_calls = {2}; },
                                  {"Get Property 4 fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  false,
                                  2},
                      // Fetched at the size announced, then refused.
                      FailureCase{"NodeReplyOf65",
                                  false,
                                  true,
                                  [](FakeController& c) { c.reply_bytes = 65; },
                                  {},
                                  {ErrorBox("Buffer Size is too small !")},
                                  false,
                                  2},
                      // A platform that claims more bytes than the buffer it was given.
                      FailureCase{"NodeReplyLongerThanItsBuffer",
                                  false,
                                  true,
                                  [](FakeController& c) {
                                    c.reply_bytes = 4;
                                    // The claim alone is enough for the error box, as the claim of
                                    // 200 in the next row shows.
                                    c.returned_lie = 8;
                                  },
                                  {},
                                  {ErrorBox("Buffer Size is too small !")},
                                  false,
                                  2},
                      FailureCase{"NodeReplyClaimsAbove64",
                                  false,
                                  true,
                                  [](FakeController& c) { c.returned_lie = 200; },
                                  {},
                                  {ErrorBox("Buffer Size is too small !")},
                                  false,
                                  2},
                      FailureCase{"TunnelSetRefused",
                                  true,
                                  false,
                                  [](FakeController& c) { c.fail_calls = {1}; },
                                  {"Set Property fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  true,
                                  1},
                      FailureCase{"TunnelReadSetupRefused",
                                  true,
                                  true,
                                  [](FakeController& c) { c.fail_calls = {1}; },
                                  {"Set Property fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  true,
                                  1},
                      FailureCase{"TunnelReadRefused",
                                  true,
                                  true,
                                  [](FakeController& c) { c.fail_calls = {2}; },
                                  {"Get Property fail, hr = 8007001f", kLastErrorText},
                                  {},
                                  true,
                                  2},
                      FailureCase{
                          "TunnelReplyAbove64",
                          true,
                          true,
                          [](FakeController& c) { c.reply_bytes = 65; },
                          {"ulBytesReturned = 96 ", "Get Property failed ! Buffer is too small !"},
                          {},
                          false,
                          2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Each set and each get puts the plain sheet caption back, whatever it held before.
TEST_F(TransportTest, EveryRequestPutsTheCaptionBack) {
  BindNode();
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  for (int get = 0; get < 2; ++get) {
    diag::SetSheetCaption("something else");
    if (get) {
      GetControl(RegisterControl, buffer.data(), &length);
    } else {
      SetControl(RegisterControl, kWrite8103, 4);
    }
    EXPECT_EQ(diag::SheetCaption(), diag::kSheetCaption);
  }
}

// With nothing bound, the set and the get both fail, whichever form HasTopology is forced to.
TEST_F(TransportTest, UnboundSlotFailsWithoutAPlatformCall) {
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  for (const int32_t form : {0, 1}) {
    BoundCamera.HasTopology = form;
    EXPECT_EQ(SetControl(RegisterControl, kWrite8103, 4), 0);
    EXPECT_EQ(GetControl(RegisterControl, buffer.data(), &length), 0);
  }
}

// Each one-shot call tries to bind. Finding no camera, it records a bind failure, returns 0 and
// sets the caption with the no-device suffix, which is also recorded as a caption event.
TEST_F(TransportTest, OneShotWithoutCameraMarksTheCaption) {
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  EXPECT_EQ(GetControlOnce(RegisterControl, buffer.data(), &length), 0);
  EXPECT_EQ(diag::SheetCaption(), kNoDeviceCaption);
  EXPECT_EQ(Events("caption"),
            std::vector<std::string>{"{\"ev\":\"caption\",\"text\":" +
                                     diag::session::JsonString(kNoDeviceCaption) + "}"});
  EXPECT_EQ(SetControlOnce(RegisterControl, kWrite8103, 4), 0);
  EXPECT_EQ(diag::SheetCaption(), kNoDeviceCaption);
  // Both one-shot calls recorded the same bind-failure line.
  EXPECT_EQ(Events("bind"), std::vector<std::string>(2, Wire{}.BindFails().lines[0]));
  // The next request that finds a camera puts the plain caption back.
  fake_.devices = {Camera()};
  EXPECT_EQ(SetControlOnce(RegisterControl, kWrite8103, 4), 1);
  EXPECT_EQ(diag::SheetCaption(), diag::kSheetCaption);
}

// Each node-form one-shot binds, sends and releases. Two calls therefore leave no live filter,
// with two bind events and two release events.
TEST_F(TransportTest, OneShotNodeFormsBindSendAndRelease) {
  fake_.devices = {Camera()};
  Controller().registers[0x811A] = 7;
  const uint8_t select[4] = {0x00, 0x1A, 0x81, 0x00};
  ASSERT_EQ(SetControlOnce(RegisterControl, select, 4), 1);
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  ASSERT_EQ(GetControlOnce(RegisterControl, buffer.data(), &length), 1);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[3], 7);
  EXPECT_EQ(fake_.live_filters, 0);
  // No success trace for the set; the get's names length and first byte.
  EXPECT_EQ(Traces(), std::vector<std::string>{"Get Property 4 successful! length = 4, data = 0"});
  EXPECT_EQ(Events("bind").size(), 2u);
  EXPECT_EQ(Events("release").size(), 2u);
}

// The node-form one-shot releases its filter on a refused set, a refused get and an overlong reply
// alike.
TEST_F(TransportTest, OneShotNodeFormReleasesOnFailureToo) {
  struct Case {
    const char* name;
    std::function<void(FakeController&)> fault;
    bool get;
  };
  const Case cases[] = {
      {"set refused", [](FakeController& c) { c.fail_calls = {1}; }, false},
      {"get refused", [](FakeController& c) { c.fail_calls = {2}; }, true},
      {"reply too long", [](FakeController& c) { c.reply_bytes = 65; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.devices = {Camera()};
    c.fault(Controller());
    // Cleared after the fake devices are set, so each case expects exactly one release event of
    // its own.
    capture_.Clear();
    std::array<uint8_t, 64> buffer{};
    uint32_t length = 4;
    EXPECT_EQ(c.get ? GetControlOnce(RegisterControl, buffer.data(), &length)
                    : SetControlOnce(RegisterControl, kWrite8103, 4),
              0);
    EXPECT_EQ(fake_.live_filters, 0);
    EXPECT_EQ(Events("release").size(), 1u);
  }
}

// Unlike the node form, a successful tunnel one-shot leaves its filter bound.
TEST_F(TransportTest, OneShotTunnelFormKeepsTheFilterOnSuccess) {
  fake_.devices = {TunnelCamera()};
  EXPECT_EQ(SetControlOnce(RegisterControl, kWrite8103, 4), 1);
  EXPECT_EQ(fake_.live_filters, 1);
  EXPECT_TRUE(Events("release").empty());
  EXPECT_TRUE(Traced("Set Property success, hr = 0 , ulBytesReturned = 0"));
  // The next one-shot binding releases it first.
  std::array<uint8_t, 64> buffer{};
  uint32_t length = 4;
  Controller().fail_calls = {2};  // the read setup of this get
  EXPECT_EQ(GetControlOnce(RegisterControl, buffer.data(), &length), 0);
  EXPECT_EQ(fake_.live_filters, 0);
  EXPECT_EQ(Events("release").size(), 2u);  // by the binding, then by the failed setup
}

}  // namespace
}  // namespace camera::testing
