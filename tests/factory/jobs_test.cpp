// The three factory jobs against the simulated camera.
#include "factory/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/sim/sim_controller.h"
#include "config/switches.h"
#include "factory/result_color.h"
#include "factory_fixture.h"

namespace ftest {
namespace {

using ::testing::ElementsAre;

// These are the result colors as the session log writes them in "result" lines.
constexpr char kRed[] = "#ff0000";
constexpr char kGreen[] = "#01af01";
const std::string kPath = camera::sim::kDefaultDevicePath;

// This mirrors the job's padding: bytes past the end of `b` come out as 0xFF. For example, Slice
// of a 40-byte image at 32 for 32 bytes gives 8 image bytes and then 24 bytes of 0xFF.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  Bytes out(n, 0xFF);
  for (size_t i = 0; i < n && from + i < b.size(); ++i) out[i] = b[from + i];
  return out;
}

class JobsTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    // The page paints red from its opening on.
    factory::ResultColor.store(factory::kResultRed);
  }
};

// ---------------------------------------------------------------------------------------------
// Main paths, byte for byte. A 40-byte image: the second page or block is 8 image bytes and
// 24 bytes of 0xFF.

TEST_F(JobsTest, BexWriteAndVerifySendsExactlyThePagesAndKeepsTheCameraBound) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunBexJob(&Params(&image)), 1);

  Bytes written = original;
  written[0] = 0xAA;
  written[1] = 0x55;
  // The first page goes out with 0x00 in bytes 0 and 1. The signature is written afterwards, one
  // byte at a time, so a transfer broken midway leaves no valid signature in the EEPROM.
  Bytes first = Slice(original, 0, 32);
  first[0] = first[1] = 0x00;
  Wire want;
  want.Bind(kPath).Button(0).Result("", kRed);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  // During writing, the position comes from the page's offset: 0 * 50 / 40 gives 0 and 32 * 50 /
  // 40 gives 40. During the compare, 50 is added, which gives 50 and 90.
  want.WriteEepromPage(0, first).Progress(0);
  want.WriteEepromPage(32, Slice(original, 32, 32)).Progress(40);
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  // The signature bytes are read back before the register writes that start the page compare.
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  want.ReadEepromPage(0, Slice(written, 0, 32)).Progress(50);
  want.ReadEepromPage(32, Slice(written, 32, 32)).Progress(90);
  want.Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);

  EXPECT_EQ(image, written);  // the page's image carries the signature now
  const Bytes eeprom = sim_->Eeprom();
  EXPECT_EQ(Slice(eeprom, 0, 64), Slice(written, 0, 64));
  EXPECT_TRUE(camera::BoundCamera.filter);  // the OK ending of this family keeps the binding
  EXPECT_THAT(view_.calls(),
              ElementsAre("button off", "result ", "progress 0", "progress 40", "progress 50",
                          "progress 90", "result OK", "button on", "progress 0"));
  EXPECT_EQ(factory::ResultColor.load(), factory::kResultGreen);
  EXPECT_EQ(ResultLog(), "");
}

TEST_F(JobsTest, ArnWriteAndVerifyStagesPagesAndComparesByteByByte) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunArnJob(&Params(&image)), 1);

  Bytes written = original;
  written[0] = 0xAA;
  written[1] = 0x55;
  Bytes first = Slice(original, 0, 32);
  first[0] = first[1] = 0x00;
  Wire want;
  want.Bind(kPath).Button(0).Result("", kRed);
  // Arn starts its pass with a single register write and sends each page in staged form.
  want.WriteRegister(0x811E, 0x21);
  want.WriteEepromPageStaged(0, first).Progress(0);
  want.WriteEepromPageStaged(32, Slice(original, 32, 32)).Progress(40);
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  // After the signature, the camera is released and bound again before anything is read back.
  want.Release().Bind(kPath);
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  // Arn compares byte by byte, and each byte has its own position i * 50 / 40 + 50. For example, i
  // = 39 gives 48 + 50 = 98.
  for (uint32_t i = 0; i < 40; ++i) {
    want.ReadEepromByte(static_cast<uint16_t>(i), written[i]);
    want.Progress(static_cast<int>(i * 50 / 40 + 50));
  }
  want.Release().Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);
  EXPECT_EQ(Slice(sim_->Eeprom(), 0, 64), Slice(written, 0, 64));
  // Unlike Bex, an OK Arn job leaves no camera bound.
  EXPECT_FALSE(camera::BoundCamera.filter);
}

TEST_F(JobsTest, CylWriteAndVerifyDetectsTheFlashAndWritesBlocksInBankZero) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunCylJob(&Params(&image)), 1);

  Wire want;
  // Cyl touches the page before it binds, which is the opposite order to the EEPROM families.
  want.Button(0).Result("", kRed).Bind(kPath);
  // A status of 0x00 has a clear low nibble, so no restart follows.
  want.ReadRegister(0xB007, 0x00);
  want.ReadFlashId(0x1340EF);
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 5).SendFlashSetup();
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  want.WriteRegister(0x8114, 0);
  // Cyl reports after each block, counting only the image's own bytes. After the first block 32 *
  // 50 / 40 gives 40, after the second 40 * 50 / 40 gives 50, and the compare adds 50 to give 90
  // and 100.
  want.WriteFlashBlock(0, Slice(original, 0, 32)).Progress(40);
  want.WriteFlashBlock(32, Slice(original, 32, 32)).Progress(50);
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  want.WriteRegister(0x8114, 0);
  want.ReadFlashBlock(0, Slice(original, 0, 32)).Progress(90);
  want.ReadFlashBlock(32, Slice(original, 32, 32)).Progress(100);
  want.Release().Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);
  EXPECT_EQ(image, original);  // no signature in the flash family
  EXPECT_EQ(Slice(sim_->Flash(), 0, 64), Slice(original, 0, 64));
  EXPECT_EQ(camera::FlashIdentification.FlashVendorName, "Winbond");
}

// ---------------------------------------------------------------------------------------------
// Helpers over the operations of a run.

int Count(const std::vector<std::string>& ops, const std::string& prefix) {
  // rfind(prefix, 0) == 0 is a starts-with test.
  int n = 0;
  for (const auto& op : ops) n += op.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::vector<std::string> Last(const std::vector<std::string>& ops, size_t n) {
  // When there are fewer than n operations, all of them are returned, so the iterator never goes
  // before begin().
  return {ops.end() - static_cast<std::ptrdiff_t>(std::min(n, ops.size())), ops.end()};
}

std::vector<int> Progress(const std::vector<std::string>& ops) {
  std::vector<int> out;
  for (const auto& op : ops) {
    // The number after "progress " is read in order, which gives every position the bar was set
    // to.
    if (op.rfind("progress ", 0) == 0) out.push_back(std::stoi(op.substr(9)));
  }
  return out;
}

int Job(int family, factory::FactoryJobParamsRecord& p) {
  // Family 0 is Arn, 1 is Bex, and any other value is Cyl, matching FamilyName.
  switch (family) {
    case 0:
      return factory::RunArnJob(&p);
    case 1:
      return factory::RunBexJob(&p);
    default:
      return factory::RunCylJob(&p);
  }
}

const char* FamilyName(int family) {
  return family == 0 ? "Arn" : family == 1 ? "Bex" : "Cyl";
}

// An EEPROM holding `image` as a written job leaves it (signature in bytes 0 and 1).
Bytes WrittenEeprom(Bytes image) {
  image[0] = 0xAA;
  image[1] = 0x55;
  return image;
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST_F(JobsTest, EepromJobsWithoutCameraShowTheBoxAndLeaveThePageAlone) {
  for (int family : {0, 1}) {
    SCOPED_TRACE(FamilyName(family));
    // With Present=0 the simulated camera is absent, so the bind finds nothing and is logged as
    // "bind 0 ".
    UseCamera("[Camera]\nPresent=0\n");
    ClearLines();
    Bytes image = Pattern(64);
    const auto before = view_.calls().size();
    EXPECT_EQ(Job(family, Params(&image)), 0);
    EXPECT_THAT(JobOps(), ElementsAre("bind 0 ", "message ERROR Can not find device ! 16"));
    // The EEPROM families bind before they touch the page, so a failed bind leaves the view with
    // no new calls.
    EXPECT_EQ(view_.calls().size(), before);
  }
  EXPECT_THAT(boxes_.shown(),
              ElementsAre("ERROR: Can not find device !", "ERROR: Can not find device !"));
}

TEST_F(JobsTest, CylWithoutCameraEndsNgWithoutABox) {
  UseCamera("[Camera]\nPresent=0\n");
  Bytes image = Pattern(64);
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 0);
  // Cyl has already set the button and the result when the bind fails, so it ends NG through the
  // page and shows no box.
  EXPECT_THAT(JobOps(), ElementsAre("button 0", "result  #ff0000", "bind 0 ", "result NG #ff0000",
                                    "button 1", "progress 0"));
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(JobsTest, ArnPassStartFailureEndsNgWithTheBarWhereItWas) {
  UseCamera("[Faults]\nFailRegisterWrites=0x811E\n");
  Bytes image = Pattern(64);
  EXPECT_EQ(factory::RunArnJob(&Params(&image)), 0);
  const auto ops = JobOps();
  // The failed pass-start register ends the job with no final "progress 0", so the bar stays where
  // it was. No staged page ("set23") is sent.
  EXPECT_THAT(Last(ops, 4),
              ElementsAre("set4 201e8121 fail", "release", "result NG #ff0000", "button 1"));
  EXPECT_EQ(Count(ops, "set23"), 0);
}

TEST_F(JobsTest, BexFailedLengthRegisterEndsNgWithoutTheModeRegister) {
  for (const char* faults : {"FailRegisterWrites=0x810F", "FailRegisterWrites=0x810E"}) {
    SCOPED_TRACE(faults);
    UseCamera(std::string("[Faults]\n") + faults + "\n");
    ClearLines();
    Bytes image = Pattern(64);
    EXPECT_EQ(factory::RunBexJob(&Params(&image)), 0);
    const auto ops = JobOps();
    EXPECT_EQ(Count(ops, "set24"), 0);
    // A failed 0x810F stops the job before 0x810E is tried. A failed 0x810E was attempted, so its
    // operation appears exactly once.
    EXPECT_EQ(Count(ops, "set4 200e81"),
              std::string(faults).find("810E") != std::string::npos ? 1 : 0);
    EXPECT_THAT(Last(ops, 4),
                ElementsAre("release", "result NG #ff0000", "button 1", "progress 0"));
  }
}

// A failed page transfer ends the job; what was written stays, with 0x00 in bytes 0 and 1.
TEST_F(JobsTest, FailedPageTransferEndsNgAndKeepsWhatWasWritten) {
  struct Case {
    int family;
    int fail_call;  // 1-based property request
  };
  // Arn: 0x811E, then staged data and commit per page; Bex: 0x810F, 0x810E, then one per page.
  for (const Case& c : {Case{0, 4}, Case{0, 5}, Case{1, 4}}) {
    SCOPED_TRACE(std::string(FamilyName(c.family)) + " request " + std::to_string(c.fail_call));
    // Every case fails on the second page's traffic. That leaves bytes 2 to 31 from the first
    // page, 0x00 where the signature would go, and the second page still erased.
    UseCamera("[Faults]\nFailCalls=" + std::to_string(c.fail_call) + "\n");
    ClearLines();
    const Bytes original = Pattern(64);
    Bytes image = original;
    EXPECT_EQ(Job(c.family, Params(&image)), 0);
    const Bytes eeprom = sim_->Eeprom();
    EXPECT_EQ(eeprom[0], 0x00);
    EXPECT_EQ(eeprom[1], 0x00);
    EXPECT_EQ(Slice(eeprom, 2, 30), Slice(original, 2, 30));
    EXPECT_EQ(Slice(eeprom, 32, 32), Bytes(32, 0xFF));
    EXPECT_EQ(Count(JobOps(), "set5"), 0);  // no signature byte
    EXPECT_THAT(Last(JobOps(), 3), ElementsAre("result NG #ff0000", "button 1", "progress 0"));
  }
}

TEST_F(JobsTest, ArnSecondBindingFailureShowsTheBoxThenNg) {
  UseCamera("");
  // The first enumeration serves the opening bind. The second is the rebind after the signature,
  // which finds no device.
  FailEnumerationsFrom(2);
  Bytes image = Pattern(64);
  EXPECT_EQ(factory::RunArnJob(&Params(&image)), 0);
  EXPECT_THAT(Last(JobOps(), 6),
              ElementsAre("release", "bind 0 ", "message ERROR Can not find device ! 16",
                          "result NG #ff0000", "button 1", "progress 0"));
}

TEST_F(JobsTest, CylStatusRegisterReadFailureReleasesAndEndsNg) {
  // The first request is the status register write, so the job fails before reading anything.
  UseCamera("[Faults]\nFailCalls=1\n");
  Bytes image = Pattern(64);
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 0);
  EXPECT_THAT(Last(JobOps(), 5), ElementsAre("set4 0007b000 fail", "release", "result NG #ff0000",
                                             "button 1", "progress 0"));
}

// ---------------------------------------------------------------------------------------------
// Compare rounds, RecoverEEPROM and EraseEEPROM.

struct CompareCase {
  const char* name;
  int family;
  int32_t compare_times;
  int32_t recover;
  int32_t erase;
  const char* flips;  // EepromReadFlips
  int result;
  // This is the number of records, counted both as "log " operations and as Result.log lines.
  int log_lines;
  // The number of passes that wrote the page data, counted by the signature's byte-0 write.
  int write_passes;
  uint8_t memory0;  // EEPROM bytes 0 and 1 afterwards
  uint8_t memory1;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

class CompareRoundsTest : public JobsTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareRoundsTest, EndsAsConfigured) {
  const CompareCase& c = GetParam();
  UseCamera(std::string("[Faults]\nEepromReadFlips=") + c.flips + "\n");
  Bytes image = Pattern(64);
  auto& p = Params(&image);
  p.CompareTimes = c.compare_times;
  p.RecoverEEPROM = c.recover;
  p.EraseEEPROM = c.erase;
  EXPECT_EQ(Job(c.family, p), c.result);
  const auto ops = JobOps();
  EXPECT_EQ(Count(ops, "log "), c.log_lines);
  EXPECT_EQ(Count(ops, "set5 a10000aa"), c.write_passes);
  const Bytes eeprom = sim_->Eeprom();
  EXPECT_EQ(eeprom[0], c.memory0);
  EXPECT_EQ(eeprom[1], c.memory1);
  // The record in Result.log: time stamp, the text, CR LF.
  const std::string log = ResultLog();
  // Each record ends in CR LF, so counting '\n' counts the records.
  EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), c.log_lines);
  if (c.log_lines > 0) {
    EXPECT_NE(log.find(" : Compare failed ! \r\n"), std::string::npos);
  }
  // The three last operations are the result, "button 1" and "progress 0", so index 0 is the
  // result line.
  EXPECT_EQ(Last(ops, 3)[0], c.result ? "result OK #01af01" : "result NG #ff0000");
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, CompareRoundsTest,
    ::testing::Values(
        // Byte 5 reads wrong once: a second round, or the recovery pass, passes.
        CompareCase{"ArnOnceOneRound", 0, 1, 0, 0, "5:1", 0, 1, 1, 0xAA, 0x55},
        CompareCase{"ArnOnceTwoRounds", 0, 2, 0, 0, "5:1", 1, 0, 1, 0xAA, 0x55},
        CompareCase{"ArnOnceRecover", 0, 1, 1, 0, "5:1", 1, 1, 2, 0xAA, 0x55},
        CompareCase{"BexOnceOneRound", 1, 1, 0, 0, "5:1", 0, 1, 1, 0xAA, 0x55},
        CompareCase{"BexOnceTwoRounds", 1, 2, 0, 0, "5:1", 1, 0, 1, 0xAA, 0x55},
        CompareCase{"BexOnceRecover", 1, 1, 1, 0, "5:1", 1, 1, 2, 0xAA, 0x55},
        // Byte 5 always reads wrong.
        CompareCase{"ArnAlwaysRecover", 0, 3, 1, 0, "5:-1", 0, 1, 2, 0xAA, 0x55},
        CompareCase{"ArnAlwaysRecoverErase", 0, 1, 1, 1, "5:-1", 0, 1, 2, 0x00, 0x00},
        CompareCase{"BexAlwaysErase", 1, 2, 0, 1, "5:-1", 0, 1, 1, 0x00, 0x00},
        CompareCase{"BexAlwaysRecoverErase", 1, 1, 1, 1, "5:-1", 0, 1, 2, 0x00, 0x00},
        // The signature never reads right: five tries per round.
        CompareCase{"BexSignatureNever", 1, 2, 0, 0, "0:-1", 0, 1, 1, 0xAA, 0x55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobsTest, SignatureIsTriedFiveTimesPerRound) {
  UseCamera("[Faults]\nEepromReadFlips=0:-1\n");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 1);
  p.CompareTimes = 3;
  EXPECT_EQ(factory::RunBexJob(&p), 0);
  // Byte 0 is read five times in each of 3 rounds, which gives 15 reads. The write phase is off,
  // so no other read of address 0 is counted.
  EXPECT_EQ(Count(JobOps(), "set5 a0000000"), 15);
  EXPECT_EQ(Count(JobOps(), "set5 a0010000"), 0);  // byte 1 only after byte 0 passed
}

TEST_F(JobsTest, FinalFailureErasesBeforeTheRecord) {
  UseCamera("[Faults]\nEepromReadFlips=5:-1\n");
  Bytes image = Pattern(64);
  auto& p = Params(&image);
  p.EraseEEPROM = 1;
  EXPECT_EQ(factory::RunArnJob(&p), 0);
  // After the final failure, bytes 0 and 1 are written as 0x00 first, then the record, then the
  // release, then the NG ending.
  EXPECT_THAT(Last(JobOps(), 9),
              ElementsAre("debug bmControls = 161\n", "set5 a1000000", "debug bmControls = 161\n",
                          "set5 a1010000", "log Compare failed ! \n", "release",
                          "result NG #ff0000", "button 1", "progress 0"));
}

TEST_F(JobsTest, VerifyOnlyComparesTheImageAsLoadedUntilAWriteHasPatchedIt) {
  UseCamera("");
  Bytes image = Pattern(64);  // bytes 0 and 1 are not 0xAA 0x55
  ASSERT_EQ(factory::RunBexJob(&Params(&image)), 1);
  Bytes fresh = Pattern(64);
  // Memory now starts with 0xAA 0x55, while a fresh pattern starts with 0x12 0x34, so this compare
  // fails.
  EXPECT_EQ(factory::RunBexJob(&Params(&fresh, 0, 1)), 0);
  // The first run patched `image` with the signature, so a verify-only run over the same buffer
  // matches the memory.
  EXPECT_EQ(factory::RunBexJob(&Params(&image, 0, 1)), 1);
}

// ---------------------------------------------------------------------------------------------
// Skip ranges of the Bex job.

struct SkipCase {
  const char* name;
  int32_t skip_switch;
  int32_t start;
  int32_t count;
  uint32_t flipped;
  int result;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}

class SkipRangeTest : public JobsTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipRangeTest, ExcusesOnlyDifferencesInsideAnActiveRange) {
  const SkipCase& c = GetParam();
  UseCamera("[Faults]\nEepromReadFlips=" + std::to_string(c.flipped) + ":-1\n");
  // 0x140 bytes cover the range 0x100 to 0x10F and the HugeCount probe at 0x13F, the image's last
  // byte.
  Bytes image = Pattern(0x140);
  auto& p = Params(&image);
  p.SkipSwitch = c.skip_switch;
  // Only slot 2 is set. Each case checks that one always-wrong byte is excused, or not, by that
  // range alone.
  p.SkipStart[2] = c.start;
  p.SkipCount[2] = c.count;
  EXPECT_EQ(factory::RunBexJob(&p), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SkipRangeTest,
    ::testing::Values(SkipCase{"FirstByte", 1, 0x100, 16, 0x100, 1},
                      SkipCase{"LastByte", 1, 0x100, 16, 0x10F, 1},
                      SkipCase{"JustPast", 1, 0x100, 16, 0x110, 0},
                      SkipCase{"JustBefore", 1, 0x100, 16, 0x0FF, 0},
                      SkipCase{"CountZero", 1, 0x100, 0, 0x100, 0},
                      SkipCase{"CountNegative", 1, 0x100, -5, 0x100, 0},
                      SkipCase{"SwitchOff", 0, 0x100, 16, 0x100, 0},
                      // start + count would wrap in 32 bits and excuse nothing.
                      SkipCase{"HugeCount", 1, 0x100, 0x7FFFFFFF, 0x13F, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkipRule, IsSkippedAddress) {
  factory::FactoryJobParamsRecord p;
  p.SkipStart = {0x100, 0, 0x7FFFFFF0, 0x200, 0};
  p.SkipCount = {16, 0, 0x7FFFFFFF, 4, -1};
  // An address is skipped when it lies in [start, start + count) for any slot whose count is
  // positive.
  EXPECT_TRUE(factory::IsSkippedAddress(p, 0x100));
  EXPECT_TRUE(factory::IsSkippedAddress(p, 0x10F));
  EXPECT_FALSE(factory::IsSkippedAddress(p, 0x110));
  EXPECT_FALSE(factory::IsSkippedAddress(p, 0));  // ranges 1 and 4 have no count
  EXPECT_TRUE(factory::IsSkippedAddress(p, 0x203));
  EXPECT_FALSE(factory::IsSkippedAddress(p, 0x204));
  // Range 2 reaches past the 32-bit end instead of wrapping to nothing.
  EXPECT_TRUE(factory::IsSkippedAddress(p, 0x7FFFFFFF));
  // 0x7FFFFFEF is one below range 2's start, and no other range reaches it.
  EXPECT_FALSE(factory::IsSkippedAddress(p, 0x7FFFFFEF));
}

// ---------------------------------------------------------------------------------------------
// The flash job: size limit, banks, restart, mismatch budget.

TEST_F(JobsTest, CylAcceptsExactly131072BytesAndSwitchesBanksInWriteAndCompare) {
  UseCamera("");
  const Bytes original = Pattern(131072);
  Bytes image = original;
  ASSERT_EQ(factory::RunCylJob(&Params(&image)), 1);
  const auto ops = JobOps();
  std::vector<size_t> bank_writes;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].rfind("set4 201481", 0) == 0) bank_writes.push_back(i);
  }
  // 131072 bytes make two banks of 65536. The bank register is set to 0 and then 1 in the write,
  // and again in the compare, which gives four writes.
  ASSERT_EQ(bank_writes.size(), 4u);
  EXPECT_EQ(ops[bank_writes[0]], "set4 20148100");
  EXPECT_EQ(ops[bank_writes[1]], "set4 20148101");
  EXPECT_EQ(ops[bank_writes[2]], "set4 20148100");
  EXPECT_EQ(ops[bank_writes[3]], "set4 20148101");
  // Bank 1 starts with the block at address 0 again.
  EXPECT_EQ(ops[bank_writes[1] + 2].substr(0, 14), "set24 51000020");
  // 131072 / 32 = 4096 blocks in each direction.
  EXPECT_EQ(Count(ops, "set24 51"), 4096);
  EXPECT_EQ(Count(ops, "get24 50"), 4096);
  EXPECT_EQ(sim_->Flash(), original);
  // Position 4095 is the last written block, at 50. Position 8191 is the last compared block, at
  // 100.
  EXPECT_EQ(Progress(ops)[4095], 50);
  EXPECT_EQ(Progress(ops)[8191], 100);
}

TEST_F(JobsTest, CylRefusesOneByteMoreAfterThePreWriteCommands) {
  UseCamera("");
  Bytes image = Pattern(131073);
  auto& p = Params(&image);
  p.cmd.count = 1;
  p.cmd.address[0] = 0x1234;
  p.cmd.value[0] = 7;
  EXPECT_EQ(factory::RunCylJob(&p), 0);
  const auto ops = JobOps();
  // The pre-write list runs first: address 0x1234 gets 7, followed by Cyl's 1 ms pacing. Only then
  // is the 131073-byte image refused, before any block is sent.
  EXPECT_THAT(Last(ops, 6), ElementsAre("set4 20341207", "sleep 1", "release", "result NG #ff0000",
                                        "button 1", "progress 0"));
  EXPECT_EQ(Count(ops, "set24"), 0);
}

TEST_F(JobsTest, CylRestartsTheCameraWhenTheLowNibbleAsksAndWaitsInVirtualTime) {
  WriteSettings("[Setting]\nCheckVIDPID=1\n");
  // A status of 0x01 has its low nibble set, which asks for a restart. RestartAbsent=2 makes the
  // first two binds after the restart find nothing.
  UseCamera("[Camera]\nB007=0x01\nRestartAbsent=2\n");
  Bytes image = Pattern(64);
  const uint64_t start = clock_.NowMicros();
  ASSERT_EQ(factory::RunCylJob(&Params(&image)), 1);
  EXPECT_EQ(clock_.NowMicros() - start, 5'000'000u);  // 3000 ms, then two 1000 ms retries
  // CheckVIDPID comes from the Setting.ini written above.
  EXPECT_EQ(config::CheckVIDPID.load(), 1);
  EXPECT_EQ(sim_->Restarts(), 1u);
  const auto ops = JobOps();
  const std::vector<std::string> head(ops.begin(), ops.begin() + 16);
  EXPECT_THAT(
      head,
      ElementsAre("button 0", "result  #ff0000", "bind 1 " + kPath, "set4 0007b000",
                  "get4 0007b001", "set4 2000b000", "set4 2001b0df", "set4 2005b080", "release",
                  "sleep 3000", "bind 0 ", "sleep 1000", "bind 0 ", "sleep 1000",
                  "bind 1 " + std::string(camera::sim::kDefaultRestartPath), "set4 00a0b400"));
}

TEST_F(JobsTest, CylStatusWithOnlyTheHighNibbleSetDoesNotRestart) {
  UseCamera("[Camera]\nB007=0x10\n");
  Bytes image = Pattern(64);
  ASSERT_EQ(factory::RunCylJob(&Params(&image)), 1);
  EXPECT_EQ(sim_->Restarts(), 0u);
  // A status of 0x10 has only the high nibble set. The job restarts nothing and the virtual clock
  // never moves.
  EXPECT_EQ(clock_.NowMicros(), 0u);
}

TEST_F(JobsTest, CylGivesUpAfter120TriesAbout123SecondsAfterTheRestart) {
  UseCamera("[Camera]\nB007=0x0F\nRestartAbsent=1000\n");
  Bytes image = Pattern(64);
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 0);
  const auto ops = JobOps();
  // 3000 ms after the restart plus 120 tries of 1000 ms each gives 123 s. The job ends without a
  // release because no camera was bound.
  EXPECT_EQ(clock_.NowMicros(), 123'000'000u);
  EXPECT_EQ(Count(ops, "bind 0"), 120);
  EXPECT_EQ(Count(ops, "sleep 1000"), 120);
  EXPECT_THAT(Last(ops, 4),
              ElementsAre("sleep 1000", "result NG #ff0000", "button 1", "progress 0"));
}

struct FlashCompareCase {
  const char* name;
  const char* faults;
  int32_t compare_times;
  int result;
  int reads;  // flash block reads in the compare
};

void PrintTo(const FlashCompareCase& c, std::ostream* os) {
  *os << c.name;
}

class FlashCompareTest : public JobsTest, public ::testing::WithParamInterface<FlashCompareCase> {};

// The 128-byte image is 4 blocks of 32. The mismatch budget is CompareTimes and counts wrong reads
// across every block, so it is not reset per block. With 10:1 and 70:1 and a budget of 2, block 0
// is read twice, block 1 once and block 2 once, and the second mismatch ends the compare after 4
// reads.
TEST_P(FlashCompareTest, MismatchBudgetSpansTheWholeCompare) {
  const FlashCompareCase& c = GetParam();
  UseCamera(std::string("[Faults]\n") + c.faults + "\n");
  Bytes image = Pattern(128);
  auto& p = Params(&image);
  p.CompareTimes = c.compare_times;
  EXPECT_EQ(factory::RunCylJob(&p), c.result);
  const auto ops = JobOps();
  EXPECT_EQ(Count(ops, "get24 50"), c.reads);
  // The flash compare writes no Result.log record.
  EXPECT_EQ(Count(ops, "log "), 0);
  if (c.result == 0) {
    // The compare failure keeps the camera bound.
    EXPECT_THAT(Last(ops, 3), ElementsAre("result NG #ff0000", "button 1", "progress 0"));
    EXPECT_TRUE(camera::BoundCamera.filter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, FlashCompareTest,
    ::testing::Values(
        // Block 3 (offset 96) reads wrong twice, then right; blocks before it are read once.
        FlashCompareCase{"TwiceWrongThreeTimes", "FlashReadFlips=100:2", 3, 1, 6},
        FlashCompareCase{"TwiceWrongTwoTimes", "FlashReadFlips=100:2", 2, 0, 5},
        // Two different blocks wrong once each use up a budget of two.
        FlashCompareCase{"TwoBlocksTwoTimes", "FlashReadFlips=10:1,70:1", 2, 0, 4},
        FlashCompareCase{"TwoBlocksThreeTimes", "FlashReadFlips=10:1,70:1", 3, 1, 6},
        // A reply count of 0 would never advance, one above the count asked has no bytes.
        FlashCompareCase{"ReplyCountZero", "FlashReplyCount=0", 3, 0, 3},
        FlashCompareCase{"ReplyCountTooLarge", "FlashReplyCount=33", 2, 0, 2},
        // A smaller count compares and advances by that count.
        FlashCompareCase{"ReplyCountSixteen", "FlashReplyCount=16", 1, 1, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Verify only: B007 (set, size query, get), 0x811B, 0x8103, 0x8114, 0x8103, set 24, then the
// size query of the first block's get is request 9. A failed read is a mismatch, also for a
// block of zeros, which a cleared buffer would "match" on an erased flash.
TEST_F(JobsTest, CylFailedBlockReadIsAMismatch) {
  struct Case {
    uint8_t fill;
    int result;
  };
  // Both fills fail. A failed read counts as a mismatch even when the image is all zeros.
  for (const Case& c : {Case{0x00, 0}, Case{0x5A, 0}}) {
    SCOPED_TRACE(c.fill);
    UseCamera("[Faults]\nFailCalls=9\n");
    ClearLines();
    Bytes image(32, c.fill);
    EXPECT_EQ(factory::RunCylJob(&Params(&image, 0, 1)), c.result);
    // A 32-byte image is one block with a budget of one, so the single failed read ends the
    // compare.
    EXPECT_EQ(Count(JobOps(), "get24 fail"), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Progress positions for an image of 256 bytes.

struct ProgressCase {
  const char* name;
  int family;
  int32_t need_write;
  int32_t need_compare;
  std::vector<int> positions;  // before the ending's 0
};

std::vector<int> Series(int n, int step_bytes, int span, int base, bool after) {
  std::vector<int> out;
  // Each value is (k, or k + 1 when after) * step_bytes * span / 256 + base, truncated. For
  // example, Series(256, 1, 50, 50, false) ends at 255 * 50 / 256 + 50 = 99.
  for (int k = 0; k < n; ++k) out.push_back((k + (after ? 1 : 0)) * step_bytes * span / 256 + base);
  return out;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressTest : public JobsTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, PositionsFollowTheFormulas) {
  const ProgressCase& c = GetParam();
  const Bytes image256 = Pattern(256);
  // Verify-only runs find the image already in the memory.
  UseCamera("", WrittenEeprom(image256), image256);
  // A verify-only EEPROM run compares the image as given, so it needs the signed image. Cyl has no
  // signature, so it always uses the plain one.
  Bytes image = c.need_write ? image256 : (c.family == 2 ? image256 : WrittenEeprom(image256));
  ASSERT_EQ(Job(c.family, Params(&image, c.need_write, c.need_compare)), 1);
  EXPECT_EQ(Progress(JobOps()), Join(c.positions, {0}));
}

INSTANTIATE_TEST_SUITE_P(
    Length256, ProgressTest,
    ::testing::Values(
        ProgressCase{"ArnBoth", 0, 1, 1,
                     Join({0, 6, 12, 18, 25, 31, 37, 43}, Series(256, 1, 50, 50, false))},
        ProgressCase{"ArnWriteOnly", 0, 1, 0, {0, 12, 25, 37, 50, 62, 75, 87}},
        ProgressCase{"ArnVerifyOnly", 0, 0, 1, Series(256, 1, 100, 0, false)},
        ProgressCase{"BexBoth", 1, 1, 1,
                     Join({0, 6, 12, 18, 25, 31, 37, 43}, {50, 56, 62, 68, 75, 81, 87, 93})},
        ProgressCase{"BexVerifyOnly", 1, 0, 1, {0, 12, 25, 37, 50, 62, 75, 87}},
        ProgressCase{"CylBoth", 2, 1, 1,
                     Join({6, 12, 18, 25, 31, 37, 43, 50}, {56, 62, 68, 75, 81, 87, 93, 100})},
        ProgressCase{"CylWriteOnly", 2, 1, 0, {12, 25, 37, 50, 62, 75, 87, 100}},
        ProgressCase{"CylVerifyOnly", 2, 0, 1, {12, 25, 37, 50, 62, 75, 87, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Command lists, pauses and the unlock byte.

TEST_F(JobsTest, CommandListsRunTheirEntriesAndPauses) {
  UseCamera("");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 0);
  p.cmd.count = 5;
  // Address 65535 is a pause: 50 becomes "sleep 500", while 0 and -3 give no pause. Address
  // 0x1FFFF is not 65535, so it is written as register 0xFFFF. The value 300 goes out as its low
  // byte, 0x2c.
  p.cmd.address = {65535, 4096, 0x1FFFF, 65535, 65535};
  p.cmd.value = {50, 300, 7, 0, -3};
  p.DelayTime = 20;
  p.PostDelayTime = 30;
  p.postcmd.count = 1;
  p.postcmd.address[0] = 0x8000;
  p.postcmd.value[0] = 1;
  ASSERT_EQ(factory::RunBexJob(&p), 1);
  // DelayTime follows the command list, and PostDelayTime comes before the post-command list.
  EXPECT_THAT(JobOps(),
              ElementsAre("bind 1 " + kPath, "button 0", "result  #ff0000", "sleep 500",
                          "set4 2000102c", "set4 20ffff07", "sleep 20", "sleep 30", "set4 20008001",
                          "result OK #01af01", "button 1", "progress 0"));
}

TEST_F(JobsTest, CylPacesListWritesButNotPauses) {
  UseCamera("");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 0);
  p.cmd.count = 3;
  p.cmd.address = {0x10, 65535, 0x11};
  p.cmd.value = {1, 2, 3};
  ASSERT_EQ(factory::RunCylJob(&p), 1);
  const auto ops = JobOps();
  // After the page changes, the binding and the status register.
  const std::vector<std::string> list(ops.begin() + 5, ops.begin() + 10);
  // Each register write is followed by a 1 ms sleep, but the pause entry (value 2) sleeps 20 ms
  // with no extra 1 ms.
  EXPECT_THAT(list,
              ElementsAre("set4 20100001", "sleep 1", "sleep 20", "set4 20110003", "sleep 1"));
}

TEST_F(JobsTest, ACountAboveTwentyRunsTheTwentyEntries) {
  UseCamera("");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 0);
  p.cmd.count = 1000;
  for (int i = 0; i < 20; ++i) p.cmd.address[i] = 0x100 + i;
  ASSERT_EQ(factory::RunArnJob(&p), 1);
  // A count of 1000 is limited to the 20 entries there are.
  EXPECT_EQ(Count(JobOps(), "set4 20"), 21);  // the 20 entries and 0x811E
}

TEST_F(JobsTest, NegativePausesMakeNoPause) {
  UseCamera("");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 0);
  p.DelayTime = -100;
  p.PostDelayTime = -1;
  p.cmd.count = 1;
  p.cmd.address[0] = 65535;
  p.cmd.value[0] = -50;
  ASSERT_EQ(factory::RunCylJob(&p), 1);
  // A negative DelayTime, PostDelayTime or pause value makes no sleep and leaves the virtual clock
  // at 0.
  EXPECT_EQ(Count(JobOps(), "sleep"), 0);
  EXPECT_EQ(clock_.NowMicros(), 0u);
}

TEST_F(JobsTest, NothingToDoStillRunsTheListsAndEndsOk) {
  UseCamera("");
  Bytes image = Pattern(64);
  auto& p = Params(&image, 0, 0);
  p.UnlockProtect = 1;
  p.UnlockProtect_Addr = 0x20;
  p.UnlockProtect_Val = 0x1FF;
  ASSERT_EQ(factory::RunArnJob(&p), 1);
  // The unlock byte goes out even with both phases off: the low byte of 0x1FF is written to 0x20,
  // before 0x811E.
  EXPECT_THAT(JobOps(), ElementsAre("bind 1 " + kPath, "button 0", "result  #ff0000",
                                    "debug bmControls = 161\n", "set5 a12000ff", "set4 201e8121",
                                    "release", "result OK #01af01", "button 1", "progress 0"));
  EXPECT_EQ(sim_->Eeprom()[0x20], 0xFF);
}

TEST_F(JobsTest, UnlockByteGoesIntoTheImageAtTheLow16BitsOfItsAddress) {
  struct Case {
    int32_t address;
    int patched;  // image index, -1: none
  };
  // The image index is the address's low 16 bits. 0x10005 gives 5 and 0x25 lies inside the image.
  // 100 and -1 (0xFFFF) fall past the 64 bytes, so the image is left alone.
  for (const Case& c : {Case{0x10005, 5}, Case{0x25, 0x25}, Case{100, -1}, Case{-1, -1}}) {
    SCOPED_TRACE(c.address);
    UseCamera("");
    const Bytes original = Pattern(64);
    Bytes image = original;
    auto& p = Params(&image);
    p.UnlockProtect = 1;
    p.UnlockProtect_Addr = c.address;
    p.UnlockProtect_Val = 0x3C;
    ASSERT_EQ(factory::RunArnJob(&p), 1);
    Bytes want = WrittenEeprom(original);
    if (c.patched >= 0) want[c.patched] = 0x3C;
    EXPECT_EQ(image, want);
    EXPECT_EQ(Slice(sim_->Eeprom(), 0, 64), want);
  }
}

// ---------------------------------------------------------------------------------------------
// EEPROM images the 16-bit addresses cannot hold are refused before the first page.

TEST_F(JobsTest, EepromJobsRefuseImagesOutsideTwoTo65536Bytes) {
  struct Case {
    int family;
    uint32_t length;
    int result;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{0, 65537, 0}, Case{1, 0, 0}, Case{1, 65537, 0},
                        Case{0, 2, 1}, Case{1, 65536, 1}}) {
    SCOPED_TRACE(std::string(FamilyName(c.family)) + " " + std::to_string(c.length));
    UseCamera("");
    ClearLines();
    Bytes image = Pattern(c.length);
    const Bytes before = image;
    EXPECT_EQ(Job(c.family, Params(&image)), c.result);
    const auto ops = JobOps();
    if (c.result == 1) {
      EXPECT_EQ(Slice(sim_->Eeprom(), 0, c.length), WrittenEeprom(before));
      continue;
    }
    EXPECT_EQ(image, before);
    // No data transfer runs at all. The pass-start registers are written before the refusal.
    EXPECT_EQ(Count(ops, "set23") + Count(ops, "set24") + Count(ops, "set5"), 0);
    const std::vector<std::string> registers =
        c.family == 0 ? std::vector<std::string>{"set4 201e8121"}
                      : std::vector<std::string>{"set4 200f8124", "set4 200e8104"};
    EXPECT_EQ(Count(ops, "set4"), static_cast<int>(registers.size()));
    EXPECT_THAT(Last(ops, 4),
                ElementsAre("release", "result NG #ff0000", "button 1", "progress 0"));
    // The EEPROM is still 65536 bytes of 0xFF, exactly as the simulated camera began.
    EXPECT_EQ(sim_->Eeprom(), Bytes(65536, 0xFF));
  }
}

// A compare of more than 65536 bytes would wrap the 16-bit address: an image made of the
// memory twice would "match". It is refused where the compare would begin, before any read.
TEST_F(JobsTest, EepromCompareRefusesImagesBeyond65536Bytes) {
  struct Case {
    int family;
    uint32_t length;
    int result;
  };
  const Bytes memory = WrittenEeprom(Pattern(65536));
  for (const Case& c : {Case{0, 131072, 0}, Case{1, 131072, 0}, Case{0, 65537, 0},
                        Case{1, 65537, 0}, Case{1, 65536, 1}}) {
    SCOPED_TRACE(std::string(FamilyName(c.family)) + " " + std::to_string(c.length));
    UseCamera("", memory);
    ClearLines();
    Bytes image(c.length);
    // The image is the memory repeated, so with a 16-bit address that wrapped, every byte would
    // match.
    for (uint32_t i = 0; i < c.length; ++i) image[i] = memory[i % memory.size()];
    EXPECT_EQ(Job(c.family, Params(&image, 0, 1)), c.result);
    if (c.result == 1) continue;
    const auto ops = JobOps();
    // No EEPROM read, no write, no record.
    for (const std::string& op : ops) {
      EXPECT_EQ(op.rfind("set5", 0), std::string::npos) << op;
      EXPECT_EQ(op.rfind("set24", 0), std::string::npos) << op;
    }
    EXPECT_THAT(Last(ops, 4),
                ElementsAre("release", "result NG #ff0000", "button 1", "progress 0"));
    EXPECT_EQ(ResultLog(), "");
    EXPECT_EQ(sim_->Eeprom(), memory);
  }
}

TEST_F(JobsTest, VerifyOnlyOfAnEmptyImagePasses) {
  UseCamera("", WrittenEeprom(Pattern(64)));
  Bytes image;
  // The two-to-65536 limit guards writing. A verify-only run over zero bytes still ends OK.
  EXPECT_EQ(factory::RunBexJob(&Params(&image, 0, 1)), 1);
}

}  // namespace
}  // namespace ftest
