// The camera channel end to end against the simulated camera: both wire forms, the command
// set over the simulated controller, the faults a camera folder can describe, and the session
// log as a run writes it.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "camera/commands.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "camera/transport.h"
#include "camera_test.h"

namespace camera::testing {
namespace {

// Each test installs one or more simulated cameras through UseSim. Calling it again replaces both
// the simulator and the recording layer, so a loop can describe a new camera for each case.
class SimChannelTest : public CameraTest {
 protected:
  // Installs a simulated camera described by `ini`, seen through the recording layer.
  void UseSim(const std::string& ini) {
    std::string error;
    sim_ = sim::SimCamera::FromDescription(ini, &error);
    // On a description it cannot use, FromDescription returns null and fills `error`, which the
    // assertion then prints.
    ASSERT_NE(sim_, nullptr) << error;
    // The recording layer is built over the raw simulator pointer and installed as the platform,
    // so platform calls pass through it before reaching the simulator.
    recording_ = MakeRecordingPlatform(sim_.get());
    platform::SetPlatform(recording_.get());
  }
  // CameraTest::TearDown runs while the simulator still exists. recording_ is reset before sim_
  // because it holds the pointer taken from sim_.get().
  void TearDown() override {
    CameraTest::TearDown();
    recording_.reset();
    sim_.reset();
  }

  std::unique_ptr<sim::SimCamera> sim_;
  std::unique_ptr<platform::Platform> recording_;
};

// This is the device path the simulated camera reports when its description names none, used to
// build the expected bind event.
constexpr char kSimPath[] =
    "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-"
    "00a0c9223196}\\global";

// One register write after binding leaves exactly two session events: the bind line and one
// transfer. The transfer's property and data are given byte for byte, with an empty reply and a
// return count of 0.
TEST_F(SimChannelTest, FirstRegisterWriteMatchesTheDocumentedLine) {
  UseSim("[Camera]\n");
  ASSERT_EQ(BindCamera(), 1);
  ASSERT_EQ(WriteRegister(0x8103, 36), 1);
  EXPECT_EQ(sim_->Register(0x8103), 0x24);
  const std::vector<std::string> expected = {
      Wire{}.Bind(kSimPath).lines[0],
      "{\"ev\":\"xfer\",\"prop\":\"521f6e3c0d7a894b9e14d25b07a8c6f3040000000200001002000000000000"
      "00\",\"data\":\"20038124\",\"reply\":\"\",\"hr\":\"0x00000000\",\"returned\":0}"};
  EXPECT_EQ(CameraEvents(), expected);
}

TEST_F(SimChannelTest, BothWireFormsMoveTheSameData) {
  // The same sequence runs once per wire form: Topology=1 binds the node form and Topology=0 the
  // tunnel form. topology[0] - '0' turns the text into the 1 or 0 expected in HasTopology.
  for (const char* topology : {"1", "0"}) {
    SCOPED_TRACE(topology);
    UseSim(std::string("[Camera]\nTopology=") + topology + "\n");
    ASSERT_EQ(BindCamera(), 1);
    EXPECT_EQ(BoundCamera.HasTopology, topology[0] - '0');

    // Registers.
    ASSERT_EQ(WriteRegister(0x1234, 0x5C), 1);
    uint16_t value = 0;
    ASSERT_EQ(ReadRegister(0x1234, &value), 1);
    EXPECT_EQ(value, 0x5C);

    // EEPROM bytes and pages, both page forms.
    ASSERT_EQ(WriteEepromByte(0x0000, 0xAA), 1);
    ASSERT_EQ(ReadEepromByte(0x0000, &value), 1);
    EXPECT_EQ(value, 0xAA);
    std::array<uint8_t, 32> page{};
    // i * 7 gives distinct bytes 0, 7, ..., 217 for i up to 31, so a byte landing in the wrong
    // place would show.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(WriteRegister(0x810F, 36), 1);
    ASSERT_EQ(WriteEepromPage(0x0040, page.data()), 1);
    std::array<uint8_t, 32> back{};
    ASSERT_EQ(ReadEepromPage(0x0040, back.data()), 1);
    EXPECT_EQ(back, page);
    ASSERT_EQ(WriteRegister(0x811E, 33), 1);
    page[0] = 0x11;
    // The staged form writes the same 32 bytes starting at 0x60, so they end at 0x7F, where
    // page[31] (217) must land.
    ASSERT_EQ(WriteEepromPageStaged(0x0060, page.data()), 1);
    EXPECT_EQ(sim_->Eeprom()[0x60], 0x11);
    EXPECT_EQ(sim_->Eeprom()[0x7F], page[31]);

    // Flash blocks in bank 1.
    ASSERT_EQ(WriteRegister(BankRegister, 1), 1);
    ASSERT_EQ(WriteRegister(LengthRegister, 5), 1);  // the setup's length, announced first
    ASSERT_EQ(SendFlashSetup(), 1);
    ASSERT_EQ(WriteFlashBlock(0x0100, page.data(), 20), 1);
    std::array<uint8_t, 32> block{};
    uint16_t count = 20;
    ASSERT_EQ(ReadFlashBlock(0x0100, &count, block.data()), 1);
    EXPECT_EQ(count, 20);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 20, block.begin()));
    // With bank 1 selected, offset 0x0100 lands at 0x10100 in the simulator's flash, so bank 1
    // begins at 0x10000.
    EXPECT_EQ(sim_->Flash()[0x10100], page[0]);
    // Unbinds, so the next form's UseSim and BindCamera start from an empty slot.
    ResetBoundCamera();
  }
}

// Each wait costs 10,000 µs of the test clock. Three waits give 30,000, and a status bit that
// never comes stops after 50 waits, 500,000.
TEST_F(SimChannelTest, FlashIdentification) {
  struct Case {
    const char* ini;
    uint32_t jedec;
    const char* vendor;
    uint32_t sst;
    uint64_t waited_us;
  };
  const Case cases[] = {
      {"[Camera]\n", 0x1340EF, "Winbond", 0, 0},
      {"[Camera]\nJedecId=0x2541BF\nIdReadyAfter=3\n", 0x2541BF, "SST", 1, 30'000},
      // The status bit never comes: 50 waits, and the identification reads on regardless.
      {"[Camera]\nJedecId=0x123456\nIdReadyAfter=-1\n", 0x123456, "UnKnown", 0, 500'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // FlashIdentification keeps its values between cases, so it is cleared before each simulated
    // camera.
    ResetFlashState();
    UseSim(c.ini);
    ASSERT_EQ(BindCamera(), 1);
    // The time DetectFlashVendor spends waiting is read off clock_ before and after the call.
    const uint64_t start = clock_.NowMicros();
    DetectFlashVendor();
    EXPECT_EQ(clock_.NowMicros() - start, c.waited_us);
    EXPECT_EQ(FlashIdentification.FlashJedecId, c.jedec);
    EXPECT_EQ(FlashIdentification.FlashVendorName, c.vendor);
    EXPECT_EQ(FlashIdentification.FlashIsSst, c.sst);
    // 0x811B holds the firmware's middle number (5) unless the SST flag was written there.
    EXPECT_EQ(sim_->Register(0x811B), c.sst ? 1 : 5);
    ResetBoundCamera();
  }
}

// Version texts become major * 10000 + minor * 100 + patch, so 6.99.1 gives 60000 + 9900 + 1 =
// 69901. For 7.5.28 the read is expected to return kLowestFirmwareVersion.
TEST_F(SimChannelTest, FirmwareVersionThroughOneShotReads) {
  UseSim("[Camera]\nFirmwareVersion=7.5.28\n");
  uint32_t version = 0;
  ASSERT_EQ(ReadFirmwareVersion(&version), 1);
  EXPECT_EQ(version, kLowestFirmwareVersion);
  // After a one-shot read in the node form, no filter remains bound.
  EXPECT_EQ(BoundCamera.filter, nullptr);

  UseSim("[Camera]\nTopology=0\nFirmwareVersion=6.99.1\n");
  ASSERT_EQ(ReadFirmwareVersion(&version), 1);
  EXPECT_EQ(version, 69901u);

  UseSim("[Camera]\nPresent=0\n");
  // Without a camera the read returns 0 and adds the no-device suffix to the sheet caption.
  EXPECT_EQ(ReadFirmwareVersion(&version), 0);
  EXPECT_EQ(diag::SheetCaption(), std::string(diag::kSheetCaption) + diag::kNoDeviceSuffix);
}

TEST_F(SimChannelTest, DiscoveryOverTheSimulatedDeviceList) {
  struct Case {
    const char* ini;
    int bound;
    const char* path;
  };
  const Case cases[] = {
      {"[Camera]\nPresent=0\n[Device1]\nDevicePath=\\\\?\\usb#other\n", 0, ""},
      // A device before the camera whose bag cannot be opened is passed over.
      {"[Camera]\nPosition=1\nDevicePath=cam\n[Device1]\nBagFails=1\nCLSID={17CCA71B-ECD7-"
       "11D0-B908-00A0C9223196}\n",
       1, "cam"},
      // Two proxy devices: the first in the list is bound.
      {"[Camera]\nPosition=1\nDevicePath=cam\n[Device1]\nDevicePath=first\nCLSID={17CCA71B-"
       "ECD7-11D0-B908-00A0C9223196}\n",
       1, "first"},
      {"[Camera]\n[Faults]\nBindFails=1\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    capture_.Clear();
    UseSim(c.ini);
    EXPECT_EQ(BindCamera(), c.bound);
    // The recorded bind events must be the bind lines for the expected path, or the bind-failure
    // lines when nothing is bound.
    EXPECT_EQ(Events("bind"), (c.bound ? Wire{}.Bind(c.path) : Wire{}.BindFails()).lines);
    // Neither a found camera nor a failed search shows an error box.
    EXPECT_TRUE(boxes_.boxes().empty());
    ResetBoundCamera();
  }
}

// A missing control interface stops binding with one error box. A missing extension node still
// binds with node id -1, and only the first request fails, leaving a trace.
TEST_F(SimChannelTest, NoControlAndNoExtensionNode) {
  UseSim("[Camera]\n[Faults]\nNoControl=1\n");
  EXPECT_EQ(BindCamera(), 0);
  EXPECT_EQ(boxes_.boxes(), std::vector<Box>{ErrorBox("Can not get pIKsControl !")});
  ResetBoundCamera();

  UseSim("[Camera]\nExtensionNode=-1\n");
  ASSERT_EQ(BindCamera(), 1);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, -1);
  EXPECT_EQ(WriteRegister(0x8103, 36), 0);
  EXPECT_TRUE(Traced("Set Property 4 fail, hr = 80070490"));
}

// A reply of 64 bytes is accepted and one of 65 is refused. The node form shows an error box for
// it, while the tunnel form writes a trace instead.
TEST_F(SimChannelTest, ReplyFaults) {
  struct Case {
    const char* ini;
    int result;
    std::vector<Box> boxes;
    const char* trace;  // a line that must be among the traces
  };
  const Box too_small = ErrorBox("Buffer Size is too small !");
  const Case cases[] = {
      {"[Camera]\n[Faults]\nSizeQuerySuccess=1\n", 0, {}, "Get Property 4 fail, hr = 0"},
      {"[Camera]\n[Faults]\nReplyBytes=64\n", 1, {}, nullptr},
      {"[Camera]\n[Faults]\nReplyBytes=65\n", 0, {too_small}, nullptr},
      {"[Camera]\nTopology=0\n[Faults]\nReplyBytes=65\n",
       0,
       {},
       "Get Property failed ! Buffer is too small !"},
      {"[Camera]\n[Faults]\nFailCalls=2\n", 0, {}, "Get Property 4 fail, hr = 8007001f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Boxes and traces collect across cases, so both are cleared before each one.
    boxes_.Clear();
    monitor_.lines.clear();
    UseSim(c.ini);
    ASSERT_EQ(BindCamera(), 1);
    uint16_t value = 0;
    EXPECT_EQ(ReadRegister(0x811A, &value), c.result);
    EXPECT_EQ(boxes_.boxes(), c.boxes);
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(c.trace));
    }
    ResetBoundCamera();
  }
}

// The simulator is installed directly, without the recording layer, and reports 40 bytes for a
// block read that asks for 8.
TEST_F(SimChannelTest, FlashReplyCountBeyondTheAskedCount) {
  // 131072 bytes (0x20000) of flash, where only the first 64 get the distinct values 0x30 + i.
  std::vector<uint8_t> flash(131072, 0x00);
  for (int i = 0; i < 64; ++i) flash[static_cast<std::size_t>(i)] = static_cast<uint8_t>(0x30 + i);
  std::string error;
  sim_ = sim::SimCamera::FromDescription("[Camera]\n[Faults]\nFlashReplyCount=40\n", &error, {},
                                         flash);
  ASSERT_NE(sim_, nullptr) << error;
  platform::SetPlatform(sim_.get());
  ASSERT_EQ(BindCamera(), 1);
  std::array<uint8_t, 64> area;
  area.fill(0xEE);
  uint16_t count = 8;
  ASSERT_EQ(ReadFlashBlock(0x0000, &count, area.data()), 1);
  // The reported count comes back as 40, yet only the 8 bytes asked for are copied; the 0xEE fill
  // after them shows nothing more was written.
  EXPECT_EQ(count, 40);
  for (std::size_t i = 0; i < area.size(); ++i) {
    ASSERT_EQ(area[i], i < 8 ? 0x30 + i : 0xEE) << i;
  }
}

}  // namespace
}  // namespace camera::testing
