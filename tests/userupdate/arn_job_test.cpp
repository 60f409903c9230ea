// RunArnUserJob against the simulated camera.
#include <gtest/gtest.h>

#include "camera/platform.h"
#include "diag/texts.h"
#include "job_fixture.h"
#include "userupdate/jobs.h"

namespace uutest {
namespace {

using userupdate::RunArnUserJob;
using userupdate::UserJobParams;

// Captions of the message boxes. They fill the first field of each expected Box and of each
// recorded "message" op.
constexpr char kSuccess[] = "SUCCESS";
constexpr char kError[] = "ERROR";

// Cuts the 32-byte page that starts at `at` out of the image. Positions past the image's end stay
// 0xFF, so for a 40-byte image the page at 32 holds bytes 32 to 39 and then 24 bytes of 0xFF.
std::vector<uint8_t> Page(const std::vector<uint8_t>& image, uint32_t at) {
  std::vector<uint8_t> page(32, 0xFF);
  for (uint32_t i = 0; i < 32 && at + i < image.size(); ++i) page[i] = image[at + i];
  return page;
}

// Both wire forms carry the same operations.
class ArnMainPath : public JobFixture, public ::testing::WithParamInterface<int> {};

// The parameter becomes the camera's Topology, so one expected op list is checked against both
// wire forms. The order is: bind, the pre-write list, the pre-write pause, register 0x811E, the
// staged pages, the two signature bytes, a release and a second binding, the signature read-back,
// a byte-by-byte compare, the post pause and post list, the success box, and a final release.
TEST_P(ArnMainPath, WritesStagedPagesSignatureLastThenVerifiesByteByByteOnASecondBinding) {
  UseCamera("[Camera]\nTopology=" + std::to_string(GetParam()) + "\n");
  const std::vector<uint8_t> image = PatternImage(64);
  auto& p = Params(image, 1, 1);
  p.cmd.count = 2;
  p.cmd.address = {0xFFFF, 0x1234};
  p.cmd.value = {5, 0x1AB};  // a pause of 50 ms, then 0xAB (the low 8 bits) to 0x1234
  p.DelayTime = 20;
  p.PostDelayTime = 30;
  p.postcmd.count = 1;
  p.postcmd.address = {0x4321};
  p.postcmd.value = {7};

  EXPECT_EQ(RunArnUserJob(&UserJobParams), 1u);

  // The pages go out with bytes 0 and 1 zeroed. The 0xAA 0x55 signature follows only once every
  // page is in.
  std::vector<uint8_t> written = image;
  written[0] = 0x00;
  written[1] = 0x00;
  std::vector<uint8_t> signed_image = image;
  signed_image[0] = 0xAA;
  signed_image[1] = 0x55;
  Wire want;
  want.Bind(CameraPath()).Sleep(50).WriteRegister(0x1234, 0xAB).Sleep(20);
  want.WriteRegister(0x811E, 0x21);
  want.WriteEepromPageStaged(0, Page(written, 0)).Progress(0);
  want.WriteEepromPageStaged(32, Page(written, 32)).Progress(25);  // 1 x 1600 / 64
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  want.Release().Bind(CameraPath());
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  // The compare fills the upper half of the bar byte by byte with i x 50 / 64 + 50. Byte 0 posts
  // 50 and byte 63 posts 49 + 50 = 99.
  for (uint32_t i = 0; i < 64; ++i) {
    want.ReadEepromByte(static_cast<uint16_t>(i), signed_image[i]).Progress(i * 50 / 64 + 50);
  }
  want.Sleep(30).WriteRegister(0x4321, 7);
  want.Message(kSuccess, "Write EEPROM succesful !", 0).Release();
  EXPECT_EQ(Ops(), want.ops);

  // Byte 64 still holds 0xFF, so nothing was written past the image's 64 bytes.
  EXPECT_EQ(Eeprom(0, 64), signed_image);
  EXPECT_EQ(Eeprom(64, 1), std::vector<uint8_t>{0xFF});
  // The dialog's image carries the signature afterwards.
  EXPECT_EQ(image_[0], 0xAA);
  EXPECT_EQ(image_[1], 0x55);
  // The Box fields are caption, text, 0 for success or 16 for an error, and then false in every
  // case here.
  EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kSuccess, "Write EEPROM succesful !", 0, false}}));
  // The dialog received exactly the positions recorded as progress ops, in the same order.
  EXPECT_EQ(progress_.positions(), ProgressOps());
}

// Parameter 1 is named "Node" and parameter 0 "Tunnel".
INSTANTIATE_TEST_SUITE_P(WireForms, ArnMainPath, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "Node" : "Tunnel"; });

using ArnUserJob = JobFixture;

// The write phase has eight 32-byte pages, each followed by k x 1600 / 256. For k = 7 that is
// 11200 / 256 = 43.75, truncated to 43. The 256 byte compares then post i x 50 / 256 + 50, ending
// at 255 x 50 / 256 + 50 = 49 + 50 = 99.
TEST_F(ArnUserJob, ProgressOf256BytesFillsHalvesWhenBothPhasesRun) {
  UseCamera("");
  Params(PatternImage(256), 1, 1);
  ASSERT_EQ(RunArnUserJob(&UserJobParams), 1u);
  std::vector<int> want = {0, 6, 12, 18, 25, 31, 37, 43};
  for (int i = 0; i < 256; ++i) want.push_back(i * 50 / 256 + 50);
  EXPECT_EQ(ProgressOps(), want);
  EXPECT_EQ(want.back(), 99);
}

// With the compare off, the write phase alone gets the full bar: k x 3200 / 96 gives 0, 33 and 66
// for the three pages.
TEST_F(ArnUserJob, SinglePhaseSpansTheWholeBar) {
  UseCamera("");
  Params(PatternImage(96), 1, 0);
  ASSERT_EQ(RunArnUserJob(&UserJobParams), 1u);
  EXPECT_EQ(ProgressOps(), (std::vector<int>{0, 33, 66}));  // k x 3200 / 96
}

// Only the last four non-progress ops are checked: the second signature byte, the release, the
// post command and the box. The simulator's register value shows that the post command still
// arrived after the release.
TEST_F(ArnUserJob, WriteOnlyReleasesBeforeThePostCommandsWhichStillReachTheCamera) {
  UseCamera("");
  auto& p = Params(PatternImage(32), 1, 0);
  p.postcmd.count = 1;
  p.postcmd.address = {0x2000};
  p.postcmd.value = {0x42};
  ASSERT_EQ(RunArnUserJob(&UserJobParams), 1u);
  // Progress ops are left out so that the checked tail is not interleaved with them.
  const auto ops = Ops({.progress = false});
  ASSERT_GE(ops.size(), 4u);
  Wire want;
  want.WriteEepromByte(1, 0x55).Release().WriteRegister(0x2000, 0x42);
  // The filter went with the release after writing: the job's last release drops nothing.
  want.Message(kSuccess, "Write EEPROM succesful !", 0);
  EXPECT_EQ(std::vector<std::string>(ops.end() - 4, ops.end()), want.ops);
  EXPECT_EQ(sim().Register(0x2000), 0x42);
}

// The camera already holds the signature. A verify-only job compares against bytes 0 and 1 of the
// loaded image rather than against 0xAA 0x55, so an unsigned image fails with the error box.
TEST_F(ArnUserJob, VerifyOnlyComparesImageBytesZeroAndOneAsLoaded) {
  std::vector<uint8_t> memory = PatternImage(64);
  memory[0] = 0xAA;
  memory[1] = 0x55;
  UseCamera("", memory);
  // An image that does not itself begin with the signature cannot pass.
  Params(PatternImage(64), 0, 1);
  EXPECT_EQ(RunArnUserJob(&UserJobParams), 0u);
  EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, "Write EEPROM failed !", 16, false}}));

  // The same camera with an image carrying the signature passes, without a write.
  Params(memory, 0, 1);
  EXPECT_EQ(RunArnUserJob(&UserJobParams), 1u);
  // No op starting with "set23" appears. That is the staged page request seen in the write-failure
  // cases, so the passing run wrote no page.
  for (const std::string& op : Ops()) EXPECT_EQ(op.rfind("set23", 0), std::string::npos) << op;
}

TEST_F(ArnUserJob, FinalVerificationFailureIsReportedAndEraseClearsTheSignature) {
  struct Case {
    int erase;
    std::vector<uint8_t> first_two_bytes;
  };
  // With erase 0 the signature written by the job stays in place. With erase 1, bytes 0 and 1 end
  // as zero after the failed compare.
  for (const Case& c : {Case{0, {0xAA, 0x55}}, Case{1, {0x00, 0x00}}}) {
    SCOPED_TRACE(c.erase);
    // Byte 40 reads inverted every time: each of the three attempts fails there.
    UseCamera("[Faults]\nEepromReadFlips=40:-1\n");
    boxes_.Clear();
    const size_t mark = Mark();
    auto& p = Params(PatternImage(64), 1, 1);
    p.CompareTimes = 3;
    p.EraseEEPROM = c.erase;
    p.postcmd.count = 1;
    p.postcmd.address = {0x2000};
    EXPECT_EQ(RunArnUserJob(&UserJobParams), 0u);
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, "Write EEPROM failed !", 16, false}}));
    EXPECT_EQ(Eeprom(0, 2), c.first_two_bytes);
    const auto ops = OpsSince(mark, {.progress = false});
    // Byte 40 is read once per attempt, at the point where that attempt's compare fails, which
    // gives 3.
    int reads_of_byte_0 = 0;
    int reads_of_byte_40 = 0;
    for (const std::string& op : ops) {
      // These are the recorded request strings for reads of byte 0 and of byte 40.
      if (op == "set5 a0000000") ++reads_of_byte_0;
      if (op == "set5 a0280000") ++reads_of_byte_40;
      // The post-write commands run only after a successful job.
      EXPECT_NE(op, "set4 20002000");
    }
    // Each of the three attempts: the signature check, then the compare from byte 0.
    EXPECT_EQ(reads_of_byte_0, 6);
    EXPECT_EQ(reads_of_byte_40, 3);
    // With erase, the two zero bytes are the last writes before the box, and the release comes
    // last.
    Wire tail;
    if (c.erase) tail.WriteEepromByte(0, 0x00).WriteEepromByte(1, 0x00);
    tail.Message(kError, "Write EEPROM failed !", 16).Release();
    EXPECT_EQ(std::vector<std::string>(ops.end() - static_cast<long>(tail.ops.size()), ops.end()),
              tail.ops);
  }
}

// Lengths 0 and 1 leave no room for both signature bytes, and 65537 bytes reach past the 16-bit
// addresses 0 to 65535. Length 2 is the smallest accepted. A refusal comes after the binding and
// register 0x811E but before any page, and it leaves the dialog's image without the signature.
TEST_F(ArnUserJob, EepromWriteRefusesImagesWithoutSignatureBytesOrBeyondSixteenBitAddresses) {
  struct Case {
    uint32_t length;
    bool accepted;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{65537, false}}) {
    SCOPED_TRACE(c.length);
    UseCamera("");
    const std::vector<uint8_t> image = PatternImage(c.length);
    Params(image, 1, 0);
    const size_t mark = Mark();
    const uint32_t result = RunArnUserJob(&UserJobParams);
    const auto run = OpsSince(mark, {.progress = false});
    if (c.accepted) {
      EXPECT_EQ(result, 1u);
      // Accepted lengths are checked only for their result.
      continue;
    }
    EXPECT_EQ(result, 0u);
    Wire want;
    want.Bind(CameraPath()).WriteRegister(0x811E, 0x21);
    want.Message(kError, "Write EEPROM failed !", 16).Release();
    EXPECT_EQ(run, want.ops);
    // Nothing was written and the image is untouched.
    EXPECT_EQ(image_, image);
  }
}

TEST_F(ArnUserJob, WriteFailuresEndTheJob) {
  struct Case {
    const char* name;
    const char* faults;
    const char* last_request;
  };
  // Each fault ends the job at a different step. The third op from the end must start with the
  // listed request, so nothing else reaches the camera between the failing request and the box and
  // release.
  const Case cases[] = {
      {"register 0x811E", "FailRegisterWrites=0x811E", "set4 201e8121 fail"},
      {"page data transfer", "FailCalls=2", "set23 20"},
      {"page address transfer", "FailCalls=3", "set24 00000020 fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera(std::string("[Faults]\n") + c.faults + "\n");
    boxes_.Clear();
    const size_t mark = Mark();
    Params(PatternImage(64), 1, 1);
    EXPECT_EQ(RunArnUserJob(&UserJobParams), 0u);
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, "Write EEPROM failed !", 16, false}}));
    const auto run = OpsSince(mark, {.progress = false});
    ASSERT_GE(run.size(), 3u);
    // rfind at position 0 is a prefix test, because a recorded request may carry further text
    // after the listed part.
    EXPECT_EQ(run[run.size() - 3].rfind(c.last_request, 0), 0u) << run[run.size() - 3];
    EXPECT_EQ(run[run.size() - 2], "message ERROR|Write EEPROM failed !|16");
    EXPECT_EQ(run.back(), "release");
  }
}

// Lets the first `good` enumerations through and makes every later one fail.
class EnumerationsRunOut final : public camera::platform::Platform {
 public:
  // good is the number of EnumVideoInputDevices calls that still go through to the inner platform.
  EnumerationsRunOut(camera::platform::Platform* inner, int good) : inner_(inner), left_(good) {}
  camera::platform::HResult EnumVideoInputDevices(
      std::unique_ptr<camera::platform::DeviceEnumerator>* out) override {
    // The decrement comes after the test. With good = 1 the first call sees 1 and passes, the
    // second sees 0 and fails, and every later call sees a negative count and fails too. A failing
    // call leaves out untouched.
    if (left_-- <= 0) return camera::platform::kGenFailure;
    return inner_->EnumVideoInputDevices(out);
  }

 private:
  camera::platform::Platform* inner_;
  int left_;
};

// With no camera present the binding fails and the box follows. No release is recorded, since
// nothing was bound.
TEST_F(ArnUserJob, NoCameraAtTheStartOrForVerificationIsReportedAsMissingDevice) {
  UseCamera("[Camera]\nPresent=0\n");
  Params(PatternImage(64), 1, 1);
  EXPECT_EQ(RunArnUserJob(&UserJobParams), 0u);
  EXPECT_EQ(Ops(), (Wire{}.BindFails().Message(kError, "Can not find device !", 16).ops));

  UseCamera("");
  // Only one enumeration succeeds: the first binding works and the write runs, but the binding for
  // verification fails.
  EnumerationsRunOut runs_out(sim_platform(), 1);
  // The recording wraps runs_out, which wraps the simulator, so runs_out must stay alive while the
  // job runs.
  InterposePlatform(&runs_out);
  const size_t mark = Mark();
  Params(PatternImage(64), 1, 1);
  EXPECT_EQ(RunArnUserJob(&UserJobParams), 0u);
  const auto ops = OpsSince(mark, {.progress = false});
  ASSERT_GT(ops.size(), 4u);
  EXPECT_EQ(ops.front(), "bind 1 " + CameraPath());
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            Wire{}.Release().BindFails().Message(kError, "Can not find device !", 16).ops);
  // The write went through before the second binding failed.
  EXPECT_EQ(Eeprom(0, 2), (std::vector<uint8_t>{0xAA, 0x55}));
}

// A negative DelayTime, a negative PostDelayTime and a negative pause value each produce no sleep
// op, and the simulated clock stays at 0.
TEST_F(ArnUserJob, NegativePausesMakeNoPause) {
  UseCamera("");
  auto& p = Params(PatternImage(32), 0, 0);
  p.DelayTime = -5;
  p.PostDelayTime = -1;
  p.cmd.count = 1;
  p.cmd.address = {0xFFFF};
  p.cmd.value = {-3};
  ASSERT_EQ(RunArnUserJob(&UserJobParams), 1u);
  for (const std::string& op : Ops()) EXPECT_EQ(op.rfind("sleep", 0), std::string::npos) << op;
  EXPECT_EQ(clock_.NowMicros(), 0u);
}

}  // namespace
}  // namespace uutest
