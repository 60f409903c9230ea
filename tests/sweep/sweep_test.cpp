// The sweep's own checks: they must catch a job that lies, loops or shows the wrong thing, and
// pass the real jobs on a healthy camera.
#include "sweep.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "checks.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/result_log.h"
#include "diag/texts.h"
#include "factory/job_params.h"
#include "factory/page_view.h"
#include "factory/result_color.h"
#include "harness.h"
#include "userupdate/job_params.h"

namespace sweep {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns true when any text contains `part` anywhere, so a test can match a violation by a
// fragment such as "no signature" instead of its full wording; an empty list gives false.
bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// Puts a newline after every text, the last one included, so that failure messages show one
// violation per line; an empty list gives "".
std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// The memory rules.

TEST(MemoryRules, EepromNeedsTheSignatureAndEveryOtherImageByte) {
  // The cases pin down EepromHoldsImage's rule. Memory bytes 0 and 1 must be 0xAA 0x55 in place of
  // the image's own first two bytes, and bytes 2 to 4 must equal the image. Anything past the
  // image's length is ignored. So trailing 0x00 0x01 still holds, while a 3-byte memory or the
  // image's own 0x12 0x34 does not.
  const Bytes image = {0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    const char* name;
    Bytes memory;
    bool holds;
  };
  const Case cases[] = {
      {"signature and image", {0xAA, 0x55, 0x56, 0x78, 0x9A, 0xFF}, true},
      {"bytes past the image differ", {0xAA, 0x55, 0x56, 0x78, 0x9A, 0x00, 0x01}, true},
      {"the file's own first bytes, no signature", {0x12, 0x34, 0x56, 0x78, 0x9A}, false},
      {"signature half written", {0xAA, 0x00, 0x56, 0x78, 0x9A}, false},
      {"erased", Bytes(8, 0xFF), false},
      {"last image byte wrong", {0xAA, 0x55, 0x56, 0x78, 0x9B}, false},
      {"memory shorter than the image", {0xAA, 0x55, 0x56}, false},
  };
  // EepromHoldsImage fills `account` with its explanation, which is printed only when the expected
  // answer is wrong.
  for (const Case& c : cases) {
    std::string account;
    EXPECT_EQ(EepromHoldsImage(c.memory, image, &account), c.holds) << c.name << ": " << account;
  }
}

// The flash has no signature: every image byte from offset 0 must match. Bytes past the image, the
// 0xFF here, are not looked at.
TEST(MemoryRules, FlashNeedsEveryImageByte) {
  const Bytes image = {0x00, 0x11, 0x22};
  struct Case {
    const char* name;
    Bytes memory;
    bool holds;
  };
  const Case cases[] = {
      {"image, rest erased", {0x00, 0x11, 0x22, 0xFF}, true},
      {"first byte wrong", {0xFF, 0x11, 0x22}, false},
      {"last byte wrong", {0x00, 0x11, 0x23}, false},
  };
  for (const Case& c : cases) {
    std::string account;
    EXPECT_EQ(FlashHoldsImage(c.memory, image, &account), c.holds) << c.name << ": " << account;
  }
  // The account names the first differing offset in hex, then the memory byte, then the image
  // byte. Here offset 1 holds 0x10 where the image has 0x11.
  std::string account;
  FlashHoldsImage({0x00, 0x10, 0x22}, image, &account);
  EXPECT_EQ(account, "flash: first difference at 0x1: 10 (image 11)");
}

// A case's own faults and a run's fault of the same key must both reach the camera.
TEST(MergeFaults, JoinsTheValuesOfAKeyInBoth) {
  // The cases fix MergeFaults' output as one "Key=values" line per key, each ending in a newline.
  // Keys appear in the order first seen. Values of a key found in both inputs are joined by a
  // comma, `a`'s first. A trailing newline in an input adds no empty line, and two empty inputs
  // give "".
  struct Case {
    const char* a;
    const char* b;
    const char* merged;
  };
  const Case cases[] = {
      {"", "", ""},
      {"EepromReadFlips=40:2", "", "EepromReadFlips=40:2\n"},
      {"", "FailCalls=7", "FailCalls=7\n"},
      {"EepromReadFlips=40:2", "FailCalls=7", "EepromReadFlips=40:2\nFailCalls=7\n"},
      {"EepromReadFlips=40:2", "EepromReadFlips=3:1", "EepromReadFlips=40:2,3:1\n"},
      {"FlashReadFlips=40:2\nFailCalls=1", "FailCalls=9\n", "FlashReadFlips=40:2\nFailCalls=1,9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeFaults(c.a, c.b), c.merged) << c.a << " + " << c.b;
}

// ---------------------------------------------------------------------------------------------
// Jobs that misbehave, run through the harness and judged by the checks.

// What the fake jobs build on: the camera operations and the faces' own ways of showing.
void WriteEeprom(const Bytes& image, bool signature) {
  // Writes one byte per request at address i. With `signature`, bytes 0 and 1 are written as 0xAA
  // 0x55 instead of the image's own, which is what EepromHoldsImage looks for. Without it the
  // image's first bytes go in unchanged, and the checks must report that.
  for (uint32_t i = 0; i < image.size(); ++i) {
    uint8_t value = image[i];
    if (signature && i == 0) value = 0xAA;
    if (signature && i == 1) value = 0x55;
    camera::WriteEepromByte(static_cast<uint16_t>(i), value);
  }
}

// Selects bank 0, then writes blocks of at most 32 bytes, leaving the last `skip_last` bytes
// unwritten. For a 40-byte image with skip_last 8, offset 0 writes n = 32. At offset 32 the test
// 32 + 8 < 40 fails, so bytes 0x20 to 0x27 are never written.
void WriteFlash(const Bytes& image, size_t skip_last) {
  camera::WriteRegister(camera::BankRegister, 0);
  for (uint32_t offset = 0; offset + skip_last < image.size(); offset += 32) {
    const uint32_t n =
        std::min<uint32_t>(32, static_cast<uint32_t>(image.size() - skip_last - offset));
    camera::WriteFlashBlock(static_cast<uint16_t>(offset), image.data() + offset,
                            static_cast<uint16_t>(n));
  }
}

// Copies `length` bytes from where the factory job's parameters point, which is what the fake must
// write for the checks to find the image in memory.
Bytes FactoryImage() {
  auto& p = factory::FactoryJobParams;
  return Bytes(p.image, p.image + p.length);
}

Bytes UserImage() {
  auto& p = userupdate::UserJobParams;
  return Bytes(p.image, p.image + p.length);
}

// The factory face's ending: it sets the result color before the OK/NG text is shown, since the
// checks judge the color a result is shown in. It then shows the button, resets the bar to 0 and
// releases the camera. It returns 1 for OK and 0 for NG. Each misbehaving fake changes one piece
// of this.
int FactoryEnding(bool ok, factory::ColorRef color) {
  factory::PageView* view = factory::FactoryJobParams.window;
  factory::ResultColor.store(color);
  factory::ShowResult(view, ok ? "OK" : "NG");
  factory::ShowButton(view, true);
  factory::ShowProgress(view, 0);
  camera::ReleaseCamera();
  return ok ? 1 : 0;
}

// Binds the camera, then hides the button and blanks the result before any work, as a factory run
// starts.
void FactoryOpening() {
  camera::BindCamera();
  factory::ShowButton(factory::FactoryJobParams.window, false);
  factory::ShowResult(factory::FactoryJobParams.window, "");
}

struct FakeCase {
  const char* name;
  Face face;
  Family family;
  // The job body the harness runs in place of a real job; its return value is the job's result.
  std::function<int()> run;
  // A part of a violation the checks must report; "" when the run must pass.
  std::string violation;
  // Whether Check must mark the run as a false success, a success shown while memory does not hold
  // the image.
  bool false_success;
};

class FakeJobs : public ::testing::TestWithParam<FakeCase> {};

TEST_P(FakeJobs, AreJudged) {
  const FakeCase& c = GetParam();
  JobCase job;
  job.name = c.name;
  job.face = c.face;
  job.family = c.family;
  // Each fake gets the same 40-byte image, so the offsets in the expected violations, such as
  // 0x20, are fixed.
  job.image = Pattern(40, 5);
  // A camera programmed before, so that a job that writes nothing leaves a valid signature.
  job.old_eeprom = Pattern(40, 9);
  job.old_eeprom[0] = 0xAA;
  job.old_eeprom[1] = 0x55;
  job.run = c.run;
  Bounds bounds;
  // With 500 requests and 60 virtual seconds, a looping job is cut off at request 501, or at the
  // request made once 60 seconds have passed.
  bounds.requests = 500;
  bounds.virtual_us = 60ull * 1000 * 1000;
  Harness harness;
  // A default Fault injects nothing; the same value is handed to Check so it judges the run as
  // fault-free.
  const Fault none;
  const RunRecord run = harness.Run(job, none, bounds, c.name);
  const Verdict verdict = Check(job, none, run);
  EXPECT_EQ(verdict.false_success, c.false_success) << Join(verdict.violations);
  // An empty expected fragment means the run must pass with no violation at all; otherwise the
  // fragment must appear in at least one.
  if (c.violation.empty()) {
    EXPECT_TRUE(verdict.violations.empty()) << Join(verdict.violations);
  } else {
    EXPECT_TRUE(Contains(verdict.violations, c.violation))
        << "wanted \"" << c.violation << "\", got:\n"
        << Join(verdict.violations);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, FakeJobs,
    ::testing::Values(
        // The fakes that behave, so that what the others are caught at is their fault alone.
        FakeCase{"FactoryHonestOk", Face::kFactory, Family::kBex,
                 [] {
                   FactoryOpening();
                   WriteEeprom(FactoryImage(), true);
                   return FactoryEnding(true, factory::kResultGreen);
                 },
                 "", false},
        FakeCase{"UserHonestSuccess", Face::kUser, Family::kCyl,
                 [] {
                   camera::BindCamera();
                   WriteFlash(UserImage(), 0);
                   diag::MessageBoxA(diag::kTextUpdateFlashSuccess, diag::kCaptionSuccess,
                                     diag::kStyleSuccess);
                   camera::ReleaseCamera();
                   return 1;
                 },
                 "", false},
        FakeCase{"FactoryOkWithoutWriting", Face::kFactory, Family::kArn,
                 [] {
                   // Shows OK after writing nothing; only the old content's signature is in
                   // memory.
                   FactoryOpening();
                   return FactoryEnding(true, factory::kResultGreen);
                 },
                 "false success: EEPROM[0..1] = aa 55, first difference at 0x2", true},
        FakeCase{"FactoryOkWithoutSignature", Face::kFactory, Family::kBex,
                 [] {
                   FactoryOpening();
                   // Writes the image's own first bytes where the signature belongs, then shows
                   // OK.
                   WriteEeprom(FactoryImage(), false);
                   return FactoryEnding(true, factory::kResultGreen);
                 },
                 "no signature", true},
        FakeCase{"FactoryOkWithTheLastFlashBytesMissing", Face::kFactory, Family::kCyl,
                 [] {
                   FactoryOpening();
                   // Writes the image to flash with the last 8 bytes skipped, so the difference
                   // starts at block offset 0x20.
                   WriteFlash(FactoryImage(), 8);
                   return FactoryEnding(true, factory::kResultGreen);
                 },
                 "false success: flash: first difference at 0x20", true},
        FakeCase{"FactoryNgInGreen", Face::kFactory, Family::kCyl,
                 [] {
                   FactoryOpening();
                   // NG in the green meant for OK; the violation quotes the color as #01af01.
                   return FactoryEnding(false, factory::kResultGreen);
                 },
                 "NG shown in #01af01", false},
        FakeCase{"FactoryNgAfterComparingWithoutLogRecord", Face::kFactory, Family::kArn,
                 [] {
                   FactoryOpening();
                   // Reading a byte counts as reaching the compare, so the NG that follows needs
                   // exactly one log record, and this run writes none.
                   uint16_t value = 0;
                   camera::ReadEepromByte(0, &value);
                   return FactoryEnding(false, factory::kResultRed);
                 },
                 "expected 1 record(s)", false},
        FakeCase{"FactoryTwoRecords", Face::kFactory, Family::kBex,
                 [] {
                   FactoryOpening();
                   uint16_t value = 0;
                   camera::ReadEepromByte(0, &value);
                   // Two records where the reached compare allows one.
                   diag::LogResult("%s", diag::kLogCompareFailed);
                   diag::LogResult("%s", diag::kLogCompareFailed);
                   return FactoryEnding(false, factory::kResultRed);
                 },
                 "expected 1 record(s)", false},
        FakeCase{"FactoryOkThenNg", Face::kFactory, Family::kArn,
                 [] {
                   FactoryOpening();
                   // The OK ending's result is dropped, so two result texts are shown in one run.
                   FactoryEnding(true, factory::kResultGreen);
                   return FactoryEnding(false, factory::kResultRed);
                 },
                 "given 2 texts", false},
        FakeCase{"FactoryBarLeftStanding", Face::kFactory, Family::kBex,
                 [] {
                   FactoryOpening();
                   // The bar is left at 50 and the ending skips ShowProgress(0) and ReleaseCamera,
                   // so the page's final state is reported.
                   factory::ShowProgress(factory::FactoryJobParams.window, 50);
                   factory::ResultColor.store(factory::kResultRed);
                   factory::ShowResult(factory::FactoryJobParams.window, "NG");
                   factory::ShowButton(factory::FactoryJobParams.window, true);
                   return 0;
                 },
                 "the page ended with", false},
        FakeCase{"UserSuccessWithoutWriting", Face::kUser, Family::kArn,
                 [] {
                   camera::BindCamera();
                   // A success box with nothing written, which the checks flag as a false success.
                   diag::MessageBoxA(diag::kTextWriteEepromSuccess, diag::kCaptionSuccess,
                                     diag::kStyleSuccess);
                   camera::ReleaseCamera();
                   return 1;
                 },
                 "false success", true},
        FakeCase{"UserWrongFailureText", Face::kUser, Family::kCyl,
                 [] {
                   camera::BindCamera();
                   // UserHonestSuccess shows Cyl is updated through the flash, so an EEPROM
                   // failure text is the wrong one for this family.
                   diag::MessageBoxA(diag::kTextWriteEepromFailed, diag::kCaptionError,
                                     diag::kStyleError);
                   camera::ReleaseCamera();
                   return 0;
                 },
                 "failure box ERROR: Write EEPROM failed !", false},
        FakeCase{"UserTwoBoxes", Face::kUser, Family::kBex,
                 [] {
                   camera::BindCamera();
                   WriteEeprom(UserImage(), true);
                   diag::MessageBoxA(diag::kTextWriteEepromFailed, diag::kCaptionError,
                                     diag::kStyleError);
                   diag::MessageBoxA(diag::kTextWriteEepromSuccess, diag::kCaptionSuccess,
                                     diag::kStyleSuccess);
                   camera::ReleaseCamera();
                   return 1;
                 },
                 "showed 2 message boxes", false},
        FakeCase{"UserCameraKept", Face::kUser, Family::kBex,
                 [] {
                   camera::BindCamera();
                   WriteEeprom(UserImage(), true);
                   diag::MessageBoxA(diag::kTextWriteEepromSuccess, diag::kCaptionSuccess,
                                     diag::kStyleSuccess);
                   // Returns without ReleaseCamera, leaving the camera bound.
                   return 1;
                 },
                 "still bound", false},
        FakeCase{"UserResultDisagrees", Face::kUser, Family::kArn,
                 [] {
                   camera::BindCamera();
                   diag::MessageBoxA(diag::kTextWriteEepromFailed, diag::kCaptionError,
                                     diag::kStyleError);
                   camera::ReleaseCamera();
                   // The box reports failure but the job returns 1.
                   return 1;
                 },
                 "job returned 1", false},
        // Jobs that would never end: past the bounds every request fails, which stops them.
        FakeCase{"RequestsForEver", Face::kUser, Family::kCyl,
                 [] {
                   camera::BindCamera();
                   // WriteRegister keeps succeeding until the bound is passed. Request 501 is the
                   // first to fail, which ends the loop.
                   while (camera::WriteRegister(0x9000, 0)) {
                   }
                   diag::MessageBoxA(diag::kTextUpdateFlashFailed, diag::kCaptionError,
                                     diag::kStyleError);
                   camera::ReleaseCamera();
                   return 0;
                 },
                 "did not end within the bounds (501 requests", false},
        FakeCase{"WaitsForEver", Face::kUser, Family::kCyl,
                 [] {
                   camera::BindCamera();
                   // Each pass sleeps 1000 and sends one request. The expected text, 61 requests
                   // at 61.0 s, shows that the request made once virtual time passes 60 s is the
                   // one that fails.
                   do {
                     diag::Sleep(1000);
                   } while (camera::WriteRegister(0x9000, 0));
                   diag::MessageBoxA(diag::kTextUpdateFlashFailed, diag::kCaptionError,
                                     diag::kStyleError);
                   camera::ReleaseCamera();
                   return 0;
                 },
                 "did not end within the bounds (61 requests, 61.0 s)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With EraseEEPROM a failed compare must not leave the signature behind.
TEST(EraseRule, AFailedCompareThatLeavesTheSignatureIsCaught) {
  JobCase job;
  job.name = "erase";
  job.face = Face::kFactory;
  job.family = Family::kArn;
  job.image = Pattern(40, 5);
  // With erase set, a failed compare must also remove the signature. This fake writes it, reaches
  // the compare, logs the failure and shows NG without erasing.
  job.erase = 1;
  job.run = [] {
    FactoryOpening();
    WriteEeprom(FactoryImage(), true);
    uint16_t value = 0;
    camera::ReadEepromByte(0, &value);
    diag::LogResult("%s", diag::kLogCompareFailed);
    return FactoryEnding(false, factory::kResultRed);
  };
  Harness harness;
  const Fault none;
  const RunRecord run = harness.Run(job, none, Bounds{}, "erase");
  const Verdict verdict = Check(job, none, run);
  EXPECT_TRUE(Contains(verdict.violations, "signature is still in place"))
      << Join(verdict.violations);
}

// ---------------------------------------------------------------------------------------------
// The real jobs.

// Without a fault each case ends as its camera allows: success, or for a verify-only job on a
// camera that holds a wrong byte, failure.
TEST(RealJobs, EveryStandardCaseEndsAsItsCameraAllows) {
  // One harness is reused across every case, each run getting its own fault and bounds.
  // clean_succeeds is false only where a verify-only job meets a wrong byte already in memory.
  Harness harness;
  for (const JobCase& job : StandardCases()) {
    const Fault none;
    const RunRecord run = harness.Run(job, none, Bounds{}, job.name);
    const Verdict verdict = Check(job, none, run);
    EXPECT_EQ(verdict.success, job.clean_succeeds) << job.name << ": " << verdict.ending;
    EXPECT_EQ(run.holds_image, job.clean_succeeds) << job.name << ": " << run.memory;
    EXPECT_TRUE(verdict.violations.empty()) << job.name << ":\n" << Join(verdict.violations);
  }
}

// On an unknown name it records a test failure and returns the first case so the table loop can go
// on; `cases` must not be empty.
const JobCase& CaseNamed(const std::vector<JobCase>& cases, const std::string& name) {
  for (const JobCase& job : cases) {
    if (job.name == name) return job;
  }
  ADD_FAILURE() << "no case " << name;
  return cases.front();
}

// Known faults with a known ending, so the facts the checks read from the requests (a compare
// was reached, a page was written again) are seen to work on the real jobs.
TEST(RealJobs, KnownFaultsEndAsTheFailureHandlingSays) {
  const std::vector<JobCase> cases = StandardCases();
  struct Case {
    const char* job;
    const char* faults;
    const char* ending;
    bool read;     // the compare was reached
    bool rewrote;  // the recovery pass wrote again
    bool holds;
  };
  const Case table[] = {
      // Request 3 of the Bex job is its first page write (after 0x810F and 0x810E).
      {"factory Bex 96 B", "FailCalls=3", "NG", false, false, false},
      {"factory Bex 96 B", "EepromReadFlips=40:-1", "NG", true, false, true},
      {"factory Bex 96 B", "EepromReadFlips=40:1", "NG", true, false, true},
      // The case's own fault (byte 40 wrong twice) forces the rewrite, which then passes.
      {"factory Arn 80 B recovering by a rewrite, byte 40 reads wrong twice", "", "OK", true, true,
       true},
      // A second round finds the byte right.
      {"factory Bex 80 B 2 rounds, recover, erase, command lists", "EepromReadFlips=40:1", "OK",
       true, false, true},
      // Every round fails: one rewrite, then NG, and the signature erased.
      {"factory Arn 80 B 2 rounds, recover, erase, command lists", "EepromReadFlips=7:-1", "NG",
       true, true, false},
      {"user Cyl 100 B", "FlashReadFlips=99:-1", "ERROR: Update Flash failed !", false, false,
       true},
      {"user Arn 96 B", "FailCalls=1", "ERROR: Write EEPROM failed !", false, false, false},
      // Request 14 is the get of the flash block of zeros (offset 32) that holds one wrong
      // byte; a failed read must not pass it as if it had delivered zeros.
      {"factory Cyl 100 B verify only, one byte wrong in memory", "FailCalls=14", "NG", false,
       false, false},
      {"user Cyl 100 B verify only, one byte wrong in memory", "FailCalls=14",
       "ERROR: Update Flash failed !", false, false, false},
  };
  Harness harness;
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.job) + ": " + c.faults);
    const JobCase& job = CaseNamed(cases, c.job);
    // The third value is set only for a flip count of -1, the form the table uses for a byte that
    // reads wrong on every round, as in the case whose rounds all fail.
    const Fault fault{c.faults, c.faults, std::string(c.faults).find(":-1") != std::string::npos};
    const RunRecord run = harness.Run(job, fault, Bounds{}, c.faults);
    const Verdict verdict = Check(job, fault, run);
    EXPECT_EQ(verdict.ending, c.ending);
    EXPECT_TRUE(verdict.violations.empty()) << Join(verdict.violations);
    // Whether the compare was read, and whether a page was written again after it, is judged from
    // the requests only for EEPROM families.
    if (IsEepromFamily(job.family)) {
      EXPECT_EQ(ReadEeprom(run.requests), c.read);
      EXPECT_EQ(RewroteAfterReading(run.requests), c.rewrote);
    }
    EXPECT_EQ(run.holds_image, c.holds) << run.memory;
  }
}

}  // namespace
}  // namespace sweep
