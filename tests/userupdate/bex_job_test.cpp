// RunBexUserJob against the simulated camera.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/switches.h"
#include "job_fixture.h"
#include "userupdate/jobs.h"

namespace uutest {
namespace {

using userupdate::RunBexUserJob;
using userupdate::UserJobParams;

constexpr char kSuccess[] = "SUCCESS";
constexpr char kError[] = "ERROR";
// These are the box texts shared by the cases below, compared against both the Box records and the
// message ops.
constexpr char kWriteFailed[] = "Write EEPROM failed !";
constexpr char kNoDevice[] = "Can not find device !";
constexpr char kWriteOk[] = "Write EEPROM succesful !";

// Pads past the image's end with 0xFF. The page at 32 of a 40-byte image holds bytes 32 to 39 and
// then 24 bytes of 0xFF.
std::vector<uint8_t> Page(const std::vector<uint8_t>& image, uint32_t at) {
  std::vector<uint8_t> page(32, 0xFF);
  for (uint32_t i = 0; i < 32 && at + i < image.size(); ++i) page[i] = image[at + i];
  return page;
}

// EEPROM content of 64 zero bytes, with 0x34 at byte 6 and 0x12 at byte 7 (BCD 0x1234).
std::vector<uint8_t> BcdEeprom() {
  std::vector<uint8_t> memory(64, 0x00);
  // The job reads byte 7 before byte 6, so 0x12 is the high byte and 0x34 the low byte of 0x1234,
  // which is 4660 in decimal.
  memory[6] = 0x34;
  memory[7] = 0x12;
  return memory;
}

using BexUserJob = JobFixture;

// With both checks on, bytes 7 and 6 are read right after binding, before the pre-write list.
// Registers 0x810F and 0x810E are set before the page writes and again before the page compares.
// The signature is read back between the two phases. The page compares post 50 + k x 1600 / 40, so
// 50 after page 0 and 90 after page 1.
TEST_F(BexUserJob, MainPathWritesPaddedPagesAndVerifiesPagesAfterTheBcdCheck) {
  WriteSettings("[UserUpdate]\nCheckVIDPID=1\nCheckBCD=1\nBCD=4660\n");
  UseCamera("", BcdEeprom());
  CaptureTrace();
  // 40 bytes: the second page holds 8 image bytes and 24 bytes of padding.
  const std::vector<uint8_t> image = PatternImage(40);
  auto& p = Params(image, 1, 1);
  p.cmd.count = 1;
  p.cmd.address = {0x0100};
  p.cmd.value = {1};
  p.DelayTime = 10;
  p.PostDelayTime = 15;
  p.postcmd.count = 1;
  p.postcmd.address = {0x0101};
  p.postcmd.value = {2};

  EXPECT_EQ(RunBexUserJob(&UserJobParams), 1u);

  std::vector<uint8_t> written = image;
  written[0] = 0x00;
  written[1] = 0x00;
  std::vector<uint8_t> signed_image = image;
  signed_image[0] = 0xAA;
  signed_image[1] = 0x55;
  Wire want;
  want.Bind(CameraPath()).ReadEepromByte(7, 0x12).ReadEepromByte(6, 0x34);
  want.WriteRegister(0x0100, 1).Sleep(10);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  want.WriteEepromPage(0, Page(written, 0)).Progress(0);
  want.WriteEepromPage(32, Page(written, 32)).Progress(40);  // 1 x 1600 / 40
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  want.ReadEepromPage(0, Page(signed_image, 0)).Progress(50);
  want.ReadEepromPage(32, Page(signed_image, 32)).Progress(90);
  want.Sleep(15).WriteRegister(0x0101, 2);
  want.Message(kSuccess, kWriteOk, 0).Release();
  EXPECT_EQ(Ops(), want.ops);

  EXPECT_EQ(Eeprom(0, 40), signed_image);
  // The padding past the image's end went into the memory as 0xFF.
  EXPECT_EQ(Eeprom(40, 24), std::vector<uint8_t>(24, 0xFF));
  // The job leaves the CheckVIDPID switch at the value read from the settings.
  EXPECT_EQ(config::CheckVIDPID.load(), 1);
  const auto traces = trace_.lines();
  // The trace shows the byte pair that was read and the configured value, both in hex, exactly
  // once.
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "nBCD = 0x1234 , nCheckBCD = 0x1234 \n"), 1);
  EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kSuccess, kWriteOk, 0, false}}));
}

TEST_F(BexUserJob, BcdCheck) {
  struct Case {
    const char* name;
    const char* settings;
    const char* faults;
    std::vector<std::string> want;
  };
  // Every case runs with neither write nor compare, so only the binding, the BCD reads and the box
  // appear on the wire.
  const std::string bind = "bind 1 " + CameraPath();
  const auto read7 = Wire{}.ReadEepromByte(7, 0x12).ops;
  const auto read6 = Wire{}.ReadEepromByte(6, 0x34).ops;
  const std::string ok = "message SUCCESS|Write EEPROM succesful !|0";
  const std::string no_device = "message ERROR|Can not find device !|16";
  // A BCD mismatch or an unreadable byte is reported with the no-device text, not as a write
  // failure.
  const Case cases[] = {
      {"passes against 4660",
       "CheckVIDPID=1\nCheckBCD=1\nBCD=4660\n",
       "",
       {bind, read7[0], read7[1], read6[0], read6[1], ok, "release"}},
      {"skipped without CheckVIDPID",
       "CheckVIDPID=0\nCheckBCD=1\nBCD=1\n",
       "",
       {bind, ok, "release"}},
      {"skipped without CheckBCD", "CheckVIDPID=1\nCheckBCD=0\nBCD=1\n", "", {bind, ok, "release"}},
      {"another value",
       "CheckVIDPID=1\nCheckBCD=1\nBCD=4661\n",
       "",
       {bind, read7[0], read7[1], read6[0], read6[1], no_device, "release"}},
      // Byte 6 is not read once byte 7 failed.
      {"byte 7 unreadable",
       "CheckVIDPID=1\nCheckBCD=1\nBCD=4660\n",
       "FailCalls=1",
       {bind, "set5 a0070000 fail", no_device, "release"}},
      {"byte 6 unreadable",
       "CheckVIDPID=1\nCheckBCD=1\nBCD=4660\n",
       "FailCalls=4",
       {bind, read7[0], read7[1], "set5 a0060000 fail", no_device, "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(std::string("[UserUpdate]\n") + c.settings);
    UseCamera(std::string("[Faults]\n") + c.faults + "\n", BcdEeprom());
    const size_t mark = Mark();
    Params(PatternImage(64), 0, 0);
    // A case counts as passing when the success message is the op just before the final release.
    EXPECT_EQ(RunBexUserJob(&UserJobParams), c.want[c.want.size() - 2] == ok ? 1u : 0u);
    EXPECT_EQ(OpsSince(mark), c.want);
  }
}

// The EEPROM already holds the signed image, and the image equals it. Each case must end with its
// listed request, then the error box, then a release. In the erase case, bytes 0 and 1 also end as
// zero.
TEST_F(BexUserJob, FailuresOfWritingAndVerifying) {
  struct Case {
    const char* name;
    int need_write;
    int erase;
    const char* faults;
    const char* last_request;  // the last request before the message box
  };
  const Case cases[] = {
      // A refused 0x810F ends the pair at once.
      {"register 0x810F", 1, 0, "FailRegisterWrites=0x810F", "set4 200f8124 fail"},
      {"register 0x810E", 1, 0, "FailRegisterWrites=0x810E", "set4 200e8104 fail"},
      {"page write", 1, 0, "FailCalls=3", "set24 a1000020"},
      {"verification", 1, 0, "EepromReadFlips=33:-1", "get24 a0200020"},
      {"verification with erase", 1, 1, "EepromReadFlips=33:-1", "set5 a1010000"},
      {"verify only, register 0x810F", 0, 0, "FailRegisterWrites=0x810F", "set4 200f8124 fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> memory = PatternImage(64);
    memory[0] = 0xAA;
    memory[1] = 0x55;
    UseCamera(std::string("[Faults]\n") + c.faults + "\n", memory);
    boxes_.Clear();
    const size_t mark = Mark();
    // CompareTimes 2 gives the verification cases a second attempt before the failure is reported.
    auto& p = Params(memory, c.need_write, 1);
    p.CompareTimes = 2;
    p.EraseEEPROM = c.erase;
    EXPECT_EQ(RunBexUserJob(&UserJobParams), 0u);
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, kWriteFailed, 16, false}}));
    const auto run = OpsSince(mark, {.progress = false});
    ASSERT_GE(run.size(), 3u);
    EXPECT_EQ(run[run.size() - 3].rfind(c.last_request, 0), 0u) << run[run.size() - 3];
    EXPECT_EQ(run[run.size() - 2], std::string("message ERROR|") + kWriteFailed + "|16");
    EXPECT_EQ(run.back(), "release");
    if (c.erase) {
      EXPECT_EQ(Eeprom(0, 2), (std::vector<uint8_t>{0x00, 0x00}));
    }
  }
}

// Byte 40 lies in the page at 32, so each attempt reads page 0 and then fails on page 32 until the
// third attempt. A page posts k x 3200 / 64 only when it matches: page 0 posts 0 in all three
// attempts, and page 32 posts 50 once.
TEST_F(BexUserJob, VerificationRetriesFromTheSignatureCheckUpToCompareTimes) {
  std::vector<uint8_t> memory = PatternImage(64);
  memory[0] = 0xAA;
  memory[1] = 0x55;
  // Page 32 reads wrong twice, then right: the third attempt passes.
  UseCamera("[Faults]\nEepromReadFlips=40:2\n", memory);
  auto& p = Params(memory, 0, 1);
  p.CompareTimes = 3;
  EXPECT_EQ(RunBexUserJob(&UserJobParams), 1u);
  int page_reads = 0;
  int signature_checks = 0;
  for (const std::string& op : Ops()) {
    if (op.rfind("set24 a0", 0) == 0) ++page_reads;
    if (op == "set5 a0000000") ++signature_checks;
  }
  EXPECT_EQ(signature_checks, 3);
  EXPECT_EQ(page_reads, 6);  // pages 0 and 32 in each attempt
  // Verify only: the whole bar, block-counted.
  EXPECT_EQ(ProgressOps(), (std::vector<int>{0, 0, 0, 50}));
}

// Lengths 1 and 65537 are refused only after both page registers are set. No page is written and
// the image stays as loaded.
TEST_F(BexUserJob, EepromWriteRefusalComesAfterThePageRegisters) {
  for (uint32_t length : {1u, 65537u}) {
    SCOPED_TRACE(length);
    UseCamera("");
    const size_t mark = Mark();
    const std::vector<uint8_t> image = PatternImage(length);
    Params(image, 1, 1);
    EXPECT_EQ(RunBexUserJob(&UserJobParams), 0u);
    Wire want;
    want.Bind(CameraPath()).WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
    want.Message(kError, kWriteFailed, 16).Release();
    EXPECT_EQ(OpsSince(mark), want.ops);
    EXPECT_EQ(image_, image);
  }
}

// The failed binding gives the no-device box and no release, since nothing was bound.
TEST_F(BexUserJob, NoCamera) {
  UseCamera("[Camera]\nPresent=0\n");
  Params(PatternImage(64), 1, 1);
  EXPECT_EQ(RunBexUserJob(&UserJobParams), 0u);
  EXPECT_EQ(Ops(), (Wire{}.BindFails().Message(kError, kNoDevice, 16).ops));
}

}  // namespace
}  // namespace uutest
