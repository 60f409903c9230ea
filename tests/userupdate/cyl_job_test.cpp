// RunCylUserJob against the simulated camera.
#include <gtest/gtest.h>

#include "camera/commands.h"
#include "config/switches.h"
#include "job_fixture.h"
#include "userupdate/jobs.h"
#include "userupdate/update_model.h"

namespace uutest {
namespace {

using userupdate::RunCylUserJob;
using userupdate::UserJobParams;

constexpr char kSuccess[] = "SUCCESS";
constexpr char kError[] = "ERROR";
constexpr char kFlashFailed[] = "Update Flash failed !";
constexpr char kFlashOk[] = "Update Flash succesful !";
constexpr char kNoDevice[] = "Can not find device !";

// Pads past the image's end with 0xFF, the same way as the flash padding checked later.
std::vector<uint8_t> Block(const std::vector<uint8_t>& image, uint32_t at) {
  std::vector<uint8_t> block(32, 0xFF);
  for (uint32_t i = 0; i < 32 && at + i < image.size(); ++i) block[i] = image[at + i];
  return block;
}

// Addresses of the flash block reads, in order (bank offsets as sent).
std::vector<uint32_t> FlashReadAddresses(const std::vector<std::string>& ops) {
  // Takes the requests starting "set24 50" and reads the address from characters 8 to 11 as two
  // hex bytes, low byte first. For example, "set24 500010" gives 0x1000, which is 4096.
  std::vector<uint32_t> out;
  for (const std::string& op : ops) {
    if (op.rfind("set24 50", 0) != 0) continue;
    const uint32_t lo = std::stoul(op.substr(8, 2), nullptr, 16);
    const uint32_t hi = std::stoul(op.substr(10, 2), nullptr, 16);
    out.push_back(hi << 8 | lo);
  }
  return out;
}

using CylUserJob = JobFixture;

TEST_F(CylUserJob, MainPathDetectsTheFlashWritesPaddedBlocksAndVerifiesThem) {
  UseCamera("", {}, std::vector<uint8_t>(64, 0x00));
  const std::vector<uint8_t> image = PatternImage(40);
  auto& p = Params(image, 1, 1);
  p.cmd.count = 2;
  p.cmd.address = {0x0200, 0xFFFF};
  p.cmd.value = {1, 2};
  p.PostDelayTime = 7;
  p.postcmd.count = 1;
  p.postcmd.address = {0x0300};
  p.postcmd.value = {2};

  EXPECT_EQ(RunCylUserJob(&UserJobParams), 1u);

  Wire want;
  // B007 is read right after binding. A value of 0 here means no restart follows.
  want.Bind(CameraPath()).ReadRegister(0xB007, 0x00);
  // 1 ms after each register write of a list, none after a pause entry.
  want.WriteRegister(0x0200, 1).Sleep(1).Sleep(20);
  // FlashVendorName, checked below, is derived from the JEDEC id that the default simulated flash
  // answers.
  want.ReadFlashId(0x1340EF);
  // Register 0x811B carries the SST flag (0 here) before each 0x8103 setting. The value 5 precedes
  // the flash setup, and 0x24 precedes the block transfers.
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 5).SendFlashSetup();
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  // Register 0x8114 selects bank 0 before each pass.
  want.WriteRegister(0x8114, 0);
  want.WriteFlashBlock(0, Block(image, 0)).Progress(40);  // 32 x 50 / 40
  // Write progress is bytes done x 50 / length. The last block counts only its 8 image bytes, so
  // 40 x 50 / 40 = 50.
  want.WriteFlashBlock(32, Block(image, 32)).Progress(50);
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  want.WriteRegister(0x8114, 0);
  // The compare pass adds 50 to the same count: 50 + 32 x 50 / 40 = 90, then 100.
  want.ReadFlashBlock(0, Block(image, 0)).Progress(90);
  want.ReadFlashBlock(32, Block(image, 32)).Progress(100);
  // A register write in the post list is also followed by 1 ms.
  want.Sleep(7).WriteRegister(0x0300, 2).Sleep(1);
  want.Message(kSuccess, kFlashOk, 0).Release();
  EXPECT_EQ(Ops(), want.ops);

  EXPECT_EQ(Flash(0, 40), image);
  EXPECT_EQ(Flash(40, 24), std::vector<uint8_t>(24, 0xFF));
  // The flash carries no signature: the image is left as loaded.
  EXPECT_EQ(image_, image);
  // Detection leaves its result in the global camera::FlashIdentification.
  EXPECT_EQ(camera::FlashIdentification.FlashVendorName, "Winbond");
  EXPECT_EQ(progress_.positions(), ProgressOps());
}

// JEDEC id 0x2541BF sets FlashIsSst. The global outlives the second UseCamera, so the compare-only
// job writes 1 to 0x811B without reading the flash id or sending the setup.
TEST_F(CylUserJob, SstFlagGoesToRegister811BAndStaysForALaterCompareOnlyJob) {
  UseCamera("[Camera]\nJedecId=0x2541BF\n");
  Params(PatternImage(32), 1, 0);
  ASSERT_EQ(RunCylUserJob(&UserJobParams), 1u);
  EXPECT_EQ(camera::FlashIdentification.FlashIsSst, 1u);

  // A compare-only job does not detect the flash and announces what the run last found.
  const std::vector<uint8_t> image = PatternImage(32);
  UseCamera("", {}, image);
  const size_t mark = Mark();
  Params(image, 0, 1);
  ASSERT_EQ(RunCylUserJob(&UserJobParams), 1u);
  const auto ops = OpsSince(mark, {.progress = false});
  Wire want;
  want.Bind(CameraPath()).ReadRegister(0xB007, 0);
  want.WriteRegister(0x811B, 1).WriteRegister(0x8103, 0x24).WriteRegister(0x8114, 0);
  want.ReadFlashBlock(0, image).Message(kSuccess, kFlashOk, 0).Release();
  EXPECT_EQ(ops, want.ops);
}

TEST_F(CylUserJob, RestartOnlyForTheLowNibbleOfB007) {
  struct Case {
    const char* b007;
    int check_vidpid;
    bool restart;
  };
  // Only B007's low nibble decides the restart: 0x10 does not restart and 0x01 does, whichever
  // CheckVIDPID value is set.
  for (const Case& c : {Case{"0x10", 0, false}, Case{"0x01", 0, true}, Case{"0x01", 1, true}}) {
    SCOPED_TRACE(std::string(c.b007) + " CheckVIDPID " + std::to_string(c.check_vidpid));
    WriteSettings("[UserUpdate]\nCheckVIDPID=" + std::to_string(c.check_vidpid) + "\n");
    UseCamera(std::string("[Camera]\nB007=") + c.b007 + "\n");
    const uint64_t start = clock_.NowMicros();
    const size_t mark = Mark();
    Params(PatternImage(32), 0, 0);
    EXPECT_EQ(RunCylUserJob(&UserJobParams), 1u);
    Wire want;
    want.Bind(CameraPath()).ReadRegister(0xB007, c.restart ? 0x01 : 0x10);
    if (c.restart) {
      want.WriteRegister(0xB000, 0x00).WriteRegister(0xB001, 0xDF).WriteRegister(0xB005, 0x80);
      // The camera stays away for two enumerations, then is back under its new path.
      want.Release().Sleep(3000).BindFails().Sleep(1000).BindFails().Sleep(1000);
      want.Bind(RestartedPath());
    }
    want.Message(kSuccess, kFlashOk, 0).Release();
    EXPECT_EQ(OpsSince(mark), want.ops);
    // The restart pauses add up to 3000 + 1000 + 1000 ms, which is 5,000,000 microseconds on the
    // simulated clock.
    EXPECT_EQ(clock_.NowMicros() - start, c.restart ? 5'000'000u : 0u);
    EXPECT_EQ(sim().Restarts(), c.restart ? 1u : 0u);
  }
}

// The binding is tried 120 times, with 1000 ms pauses between tries and none after the last. That
// gives 119 pauses and a clock at (3000 + 119 x 1000) ms, followed by the no-device box.
TEST_F(CylUserJob, CameraNotBackAfter120TriesWithoutAPauseAfterTheLast) {
  // The post-restart path must carry DEFAULT_VIDPID, which this camera's does not.
  WriteSettings("[UserUpdate]\nCheckVIDPID=1\nDEFAULT_VIDPID=VID_FFFF&PID_FFFF\n");
  UseCamera("[Camera]\nB007=0x0F\n");
  auto& p = Params(PatternImage(32), 1, 1);
  p.cmd.count = 1;
  p.cmd.address = {0x0200};
  EXPECT_EQ(RunCylUserJob(&UserJobParams), 0u);
  int binds = 0;
  int pauses = 0;
  for (const std::string& op : Ops()) {
    if (op == "bind 0") ++binds;
    if (op == "sleep 1000") ++pauses;
    // Nothing after the restart request reaches the camera.
    EXPECT_NE(op, "set4 20000201");
  }
  EXPECT_EQ(binds, 120);
  EXPECT_EQ(pauses, 119);
  EXPECT_EQ(clock_.NowMicros(), (3000u + 119u * 1000u) * 1000u);
  EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, kNoDevice, 16, false}}));
}

// 131072 bytes fill the two 65536-byte banks exactly and pass. One byte more is refused after the
// binding, the B007 read, and the pre-write command with its 1 ms pause, before any flash setup.
TEST_F(CylUserJob, ImageLimitIsCheckedAfterThePreWriteCommands) {
  struct Case {
    uint32_t length;
    bool accepted;
  };
  for (const Case& c : {Case{131072, true}, Case{131073, false}}) {
    SCOPED_TRACE(c.length);
    UseCamera("");
    const size_t mark = Mark();
    auto& p = Params(PatternImage(c.length), 1, 1);
    p.cmd.count = 1;
    p.cmd.address = {0x0200};
    p.cmd.value = {1};
    EXPECT_EQ(RunCylUserJob(&UserJobParams), c.accepted ? 1u : 0u);
    const auto ops = OpsSince(mark, {.progress = false});
    if (!c.accepted) {
      Wire want;
      want.Bind(CameraPath()).ReadRegister(0xB007, 0).WriteRegister(0x0200, 1).Sleep(1);
      want.Message(kError, kFlashFailed, 16).Release();
      EXPECT_EQ(ops, want.ops);
      continue;
    }
    // Bank 0 at position 0 and bank 1 at 65536, in the write pass and again in verifying.
    std::vector<std::string> banks;
    for (const std::string& op : ops) {
      if (op.rfind("set4 201481", 0) == 0) banks.push_back(op);
    }
    EXPECT_EQ(banks, (std::vector<std::string>{"set4 20148100", "set4 20148101", "set4 20148100",
                                               "set4 20148101"}));
    EXPECT_EQ(Flash(0, c.length), image_);
    const auto progress = ProgressOps();
    // The combined write and compare progress ends at exactly 100 even across two banks.
    EXPECT_EQ(progress.back(), 100);
  }
}

// Byte 4096 reads wrong once. The first attempt reads blocks 0 to 4096 and stops at 4096. With
// CompareTimes 2, the second attempt resumes at 4096 rather than at 0 and runs to 8160. With
// CompareTimes 1, the job ends after the failing block.
TEST_F(CylUserJob, VerificationGoesOnFromTheBlockThatFailed) {
  struct Case {
    int compare_times;
    uint32_t result;
  };
  const std::vector<uint8_t> image = PatternImage(8192);
  for (const Case& c : {Case{2, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.compare_times);
    UseCamera("[Faults]\nFlashReadFlips=4096:1\n", {}, image);
    boxes_.Clear();
    const size_t mark = Mark();
    auto& p = Params(image, 0, 1);
    p.CompareTimes = c.compare_times;
    EXPECT_EQ(RunCylUserJob(&UserJobParams), c.result);
    std::vector<uint32_t> want;
    for (uint32_t at = 0; at <= 4096; at += 32) want.push_back(at);
    if (c.result) {
      for (uint32_t at = 4096; at < 8192; at += 32) want.push_back(at);
    }
    EXPECT_EQ(FlashReadAddresses(OpsSince(mark)), want);
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, c.result ? kFlashOk : kFlashFailed);
  }
}

// A block asks for 32 bytes, and a reply count of 0 or 33 counts as a mismatch. Each of the three
// attempts retries block 0, so address 0 is read three times.
TEST_F(CylUserJob, ReplyCountsOfZeroOrAboveTheAskedCountAreMismatches) {
  for (const char* count : {"0", "33"}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> image = PatternImage(64);
    UseCamera(std::string("[Faults]\nFlashReplyCount=") + count + "\n", {}, image);
    boxes_.Clear();
    const size_t mark = Mark();
    auto& p = Params(image, 0, 1);
    p.CompareTimes = 3;
    EXPECT_EQ(RunCylUserJob(&UserJobParams), 0u);
    EXPECT_EQ(FlashReadAddresses(OpsSince(mark)), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, kFlashFailed, 16, false}}));
  }
}

// A missing camera gives the no-device text, while an unreadable B007 or a byte 5 that always
// reads wrong gives the flash-failure text. In no case is the post command request recorded.
TEST_F(CylUserJob, FailuresThatEndTheJob) {
  struct Case {
    const char* name;
    const char* camera;
    const char* text;
  };
  const Case cases[] = {
      {"no camera", "[Camera]\nPresent=0\n", kNoDevice},
      {"B007 unreadable", "[Faults]\nFailCalls=1\n", kFlashFailed},
      {"verification", "[Faults]\nFlashReadFlips=5:-1\n", kFlashFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera(c.camera);
    boxes_.Clear();
    auto& p = Params(PatternImage(64), 1, 1);
    p.CompareTimes = 2;
    p.postcmd.count = 1;
    p.postcmd.address = {0x0300};
    const size_t mark = Mark();
    EXPECT_EQ(RunCylUserJob(&UserJobParams), 0u);
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, c.text, 16, false}}));
    for (const std::string& op : OpsSince(mark)) EXPECT_NE(op, "set4 20000300");
  }
}

// The other device is listed first with the capture proxy CLSID. With CheckVIDPID=2, both jobs
// bind to the camera by its path. With 0, the Cyl job takes the device listed first. The switch
// keeps the value from the settings.
TEST_F(CylUserJob, CheckVidPidTwoBindsByPathInTheBexAndCylJobs) {
  // A capture device of the proxy class is listed first: the default search would take it.
  const std::string other = "\\\\?\\usb#vid_1111&pid_2222&mi_00#1&2&3&0000#{65e8773d}\\global";
  struct Case {
    int check_vidpid;
    userupdate::UserJob job;
    std::string bound;
  };
  const Case cases[] = {
      {2, &userupdate::RunBexUserJob, CameraPath()},
      {2, &userupdate::RunCylUserJob, CameraPath()},
      {0, &userupdate::RunCylUserJob, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_vidpid);
    WriteSettings("[UserUpdate]\nCheckVIDPID=" + std::to_string(c.check_vidpid) + "\n");
    UseCamera("[Camera]\nPosition=1\n[Device1]\nDevicePath=" + other +
              "\nCLSID={17CCA71B-ECD7-11D0-B908-00A0C9223196}\n");
    const size_t mark = Mark();
    Params(PatternImage(32), 0, 0);
    // The result is not checked. Only the first binding and the switch matter here.
    c.job(&UserJobParams);
    EXPECT_EQ(OpsSince(mark).front(), "bind 1 " + c.bound);
    EXPECT_EQ(config::CheckVIDPID.load(), c.check_vidpid);
  }
}

}  // namespace
}  // namespace uutest
