// The recording layer: "xfer" events of every property request, byte-exact, and nothing
// changed in what passes through.
#include "camera/recording.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "camera/commands.h"
#include "camera/transport.h"
#include "camera_test.h"
#include "support/wire.h"

namespace camera::testing {
namespace {

class RecordingTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    // The fake platform is wrapped in the recording layer and the wrapper is installed, so every
    // request passes through it before reaching fake_.
    recording_ = MakeRecordingPlatform(&fake_);
    platform::SetPlatform(recording_.get());
  }
  void TearDown() override {
    CameraTest::TearDown();  // drops the slot before the layer goes
    recording_.reset();
  }
  std::unique_ptr<platform::Platform> recording_;
};

// Read with Call's offsets, the property carries id 4 at byte 16, the flags at 20 and node 2 at
// 24; the set and get forms differ only in the flags field.
constexpr char kNodeSetProp[] = "521f6e3c0d7a894b9e14d25b07a8c6f304000000020000100200000000000000";
constexpr char kNodeGetProp[] = "521f6e3c0d7a894b9e14d25b07a8c6f304000000010000100200000000000000";

using tsupport::XferLine;

TEST_F(RecordingTest, NodeFormRequestsAreRecordedByteExact) {
  fake_.devices = {Camera()};
  Controller().registers[0xB4AE] = 0x5A;
  ASSERT_EQ(BindCamera(), 1);
  ASSERT_EQ(WriteRegister(0x8103, 36), 1);
  uint16_t value = 0;
  ASSERT_EQ(ReadRegister(0xB4AE, &value), 1);
  EXPECT_EQ(value, 0x5A);
  // The size query's 0x800700ea with 4 returned is the fake's more-data answer for a 4-byte reply;
  // the buffered read then comes back as 00 ae b4 5a.
  EXPECT_EQ(Events("xfer"),
            (std::vector<std::string>{
                XferLine(kNodeSetProp, "20038124", "", "0x00000000", 0),
                XferLine(kNodeSetProp, "00aeb400", "", "0x00000000", 0),
                // The size query passes no buffer; the read passes the zero-filled one.
                XferLine(kNodeGetProp, "", "", "0x800700ea", 4),
                XferLine(kNodeGetProp, "00000000", "00aeb45a", "0x00000000", 4),
            }));
}

TEST_F(RecordingTest, TunnelRecordsAreLoggedBeforeAndAfter) {
  fake_.devices = {TunnelCamera()};
  Controller().registers[0x811A] = 7;
  ASSERT_EQ(BindCamera(), 1);
  uint16_t value = 0;
  ASSERT_EQ(ReadRegister(0x811A, &value), 1);
  EXPECT_EQ(value, 7);
  const std::string set = "672a4d8f3b1c5a4eb7d06e29c4f1a85307000000";
  // The select has direction 1, so the fake forwards it as a control set; it names selector 4 and
  // length 4, and its payload reads 0x811A, padded to 64 bytes.
  const std::string select = set +
                             "02000000"
                             "0100"
                             "0400"
                             "04000000"
                             "001a8100" +
                             std::string(120, '0');
  // The read setup has direction 0 and no payload; the fake accepts it without recording a set.
  const std::string setup = set +
                            "02000000"
                            "0000"
                            "0400"
                            "04000000" +
                            std::string(128, '0');
  // Differs from the setup only in the flags field, which marks it as a get.
  const std::string read = set +
                           "01000000"
                           "0000"
                           "0400"
                           "04000000" +
                           std::string(128, '0');
  // The fake's reply echoes the select and puts register 0x811A's value 7 in byte 3.
  const std::string reply = set +
                            "01000000"
                            "0000"
                            "0400"
                            "04000000"
                            "001a8107" +
                            std::string(120, '0');
  // A tunnel request's recorded buffer before the call equals its property. The read returns the
  // whole 96-byte record.
  EXPECT_EQ(Events("xfer"), (std::vector<std::string>{
                                XferLine(select, select, "", "0x00000000", 0),
                                XferLine(setup, setup, "", "0x00000000", 0),
                                XferLine(read, read, reply, "0x00000000", 96),
                            }));
}

TEST_F(RecordingTest, FailedRequestsShowTheirCode) {
  fake_.devices = {Camera()};
  Controller().fail_calls = {1};
  ASSERT_EQ(BindCamera(), 1);
  // Request 1 fails with the fake's default failure code, which the record shows as 0x8007001f.
  EXPECT_EQ(WriteRegister(0x8103, 36), 0);
  EXPECT_EQ(Events("xfer"),
            std::vector<std::string>{XferLine(kNodeSetProp, "20038124", "", "0x8007001f", 0)});
}

TEST_F(RecordingTest, EventsComeInTheOrderThingsHappen) {
  fake_.devices = {Camera()};
  uint16_t value = 0;
  ASSERT_EQ(ReadRegisterOnce(0x811A, &value), 1);
  std::vector<std::string> kinds;
  // Each event begins with {"ev":" (7 characters), so its kind runs from offset 7 to the next
  // quote.
  for (const std::string& e : CameraEvents()) kinds.push_back(e.substr(7, e.find('"', 7) - 7));
  // ReadRegisterOnce binds for the select and releases, then binds again for the size query and
  // the read.
  EXPECT_EQ(kinds, (std::vector<std::string>{"bind", "xfer", "release", "bind", "xfer", "xfer",
                                             "release"}));
}

TEST_F(RecordingTest, ClosedLogChangesNothing) {
  // With the session closed no lines are written, yet the requests behave the same: the buffered
  // get still reports 4 bytes returned.
  diag::session::Close();
  fake_.devices = {Camera()};
  Controller().registers[0xB4AE] = 0x5A;
  ASSERT_EQ(BindCamera(), 1);
  uint16_t value = 0;
  ASSERT_EQ(ReadRegister(0xB4AE, &value), 1);
  EXPECT_EQ(value, 0x5A);
  EXPECT_TRUE(capture_.lines().empty());
  ASSERT_EQ(Controller().calls.size(), 3u);
  EXPECT_EQ(Controller().calls[2].returned, 4u);
}

TEST_F(RecordingTest, PassesTopologyAndFailuresThrough) {
  FakeDeviceSpec no_control = Camera("first");
  no_control.has_control = false;
  fake_.devices = {no_control};
  // A camera without a control interface fails to bind and raises exactly one message box.
  EXPECT_EQ(BindCamera(), 0);
  EXPECT_EQ(boxes_.boxes().size(), 1u);
  fake_.devices = {Camera()};
  ASSERT_EQ(BindCamera(), 1);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, 2);
  EXPECT_EQ(BoundCamera.HasTopology, 1);
  // An enumeration result of kFalse makes BindCamera fail.
  fake_.enum_hr = platform::kFalse;
  EXPECT_EQ(BindCamera(), 0);
  // ThreadInit called on the wrapper reaches the fake.
  recording_->ThreadInit();
  EXPECT_EQ(fake_.thread_inits, 1);
}

}  // namespace
}  // namespace camera::testing
