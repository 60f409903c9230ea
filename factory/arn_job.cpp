// Family Arn: serial EEPROM written in staged 32-byte pages and read back byte by byte.
#include <algorithm>

#include "camera/binding.h"
#include "camera/commands.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/outcome.h"
#include "diag/stage.h"
#include "diag/texts.h"
#include "factory/job_endings.h"
#include "factory/jobs.h"
#include "family/arn.h"
#include "jobs/job_steps.h"

namespace factory {

namespace steps = jobs::steps;

namespace {

using endings::Release;
using endings::ResetProgress;

// Writes the unlock byte straight into memory, or into the image that is about to be written.
void ApplyUnlockByte(const FactoryJobParamsRecord& p) {
  // Nothing is done when unlocking is off. Only the low 16 bits of the address and the low 8 bits
  // of the value count: an address of 0x10020 becomes 0x0020.
  if (p.UnlockProtect == 0) return;
  const uint16_t address = static_cast<uint16_t>(p.UnlockProtect_Addr & 0xFFFF);
  const uint8_t value = static_cast<uint8_t>(p.UnlockProtect_Val & 0xFF);
  // Without a write, the byte goes straight to the memory. With a write, it is patched into the
  // image through the pointer so the write carries it, and an address at or past the length is
  // dropped.
  if (p.NeedWriteEEPROM == 0) {
    camera::WriteEepromByte(address, value);
  } else if (address < p.length) {
    p.image[address] = value;
  }
}

// One compare round: the signature, then every byte read back on its own. Progress after each
// byte that matches.
bool CompareBytes(const FactoryJobParamsRecord& p, bool verify_only) {
  diag::stage::Enter(diag::stage::Stage::kVerifying);
  if (!steps::CheckSignature()) return false;
  for (uint32_t i = 0; i < p.length; ++i) {
    uint16_t value = 0;
    // A failed read is noted without a read value and ends the round, so the later bytes are not
    // read.
    if (!camera::ReadEepromByte(static_cast<uint16_t>(i), &value)) {
      steps::NoteCompareFailure(i, p.image[i], std::nullopt);
      return false;
    }
    if (value != p.image[i]) {
      steps::NoteCompareFailure(i, p.image[i], static_cast<uint8_t>(value));
      return false;
    }
    // When the job also wrote, the compare fills the second half of the bar, with a span of 50
    // after a base of 50.
    ShowProgress(p.window, verify_only ? steps::ProgressPos(i, p.length, 100, 0)
                                       : steps::ProgressPos(i, p.length, 50, 50));
  }
  return true;
}

}  // namespace

int RunArnJob(FactoryJobParamsRecord* params) {
  const FactoryJobParamsRecord& p = *params;
  PageView* view = p.window;
  // Returns 0 without an NG ending: BeginEepromJob has already shown its message and
  // uninitialised, and the page stays untouched.
  if (!endings::BeginEepromJob(p)) return 0;
  // Applied once only, so a rewrite pass writes the image already patched here.
  ApplyUnlockByte(p);

  bool rewritten = false;
  // One pass writes, compares or does both. A second pass comes only when FinalCompareFailure asks
  // for a rewrite, and `rewritten` then forces the write even with NeedWriteEEPROM 0.
  for (;;) {
    // Pass start.
    if (!family::arn::AnnouncePageTransfers()) {
      // Only this NG leaves the progress bar where it is.
      return endings::Ng(view, Release::kYes, ResetProgress::kNo);
    }
    if (p.NeedWriteEEPROM != 0 || rewritten) {
      if (!steps::EepromWritableLength(p.length)) return endings::Ng(view, Release::kYes);
      const uint32_t span = p.NeedCompare != 0 ? 50 : 100;
      bool signature_written = false;
      if (!steps::WriteEepromImage(
              p.image, p.length, camera::WriteEepromPageStaged,
              [&](uint32_t offset) {
                ShowProgress(view, steps::ProgressPos(offset, p.length, span, 0));
              },
              &signature_written)) {
        return endings::Ng(view, Release::kYes);
      }
      // Without a compare nothing else would notice the signature missing.
      if (p.NeedCompare == 0 && !signature_written) return endings::Ng(view, Release::kYes);
    }
    if (p.NeedCompare == 0 && !rewritten) break;
    if (!steps::EepromComparableLength(p.length)) return endings::Ng(view, Release::kYes);

    if (!camera::BindCamera()) {
      diag::MessageBoxA(diag::kTextCanNotFindDevice, diag::kCaptionError, diag::kStyleError);
      return endings::Ng(view, Release::kYes);
    }
    const bool verify_only = p.NeedWriteEEPROM == 0 && !rewritten;
    bool passed = false;
    // A CompareTimes of 0 or below still gives one round. With 3, up to three rounds run, and the
    // first that passes stops them.
    const int32_t rounds = std::max<int32_t>(p.CompareTimes, 1);
    for (int32_t round = 0; round < rounds && !passed; ++round) {
      // The count taken before the round lets AmendAttempt deal with what this round noted, as
      // attempt round + 1 of rounds.
      const uint64_t mark = diag::outcome::Count();
      passed = CompareBytes(p, verify_only);
      if (!passed) diag::outcome::AmendAttempt(mark, round + 1, rounds);
    }
    if (passed) break;
    if (!endings::FinalCompareFailure(p, &rewritten)) return endings::Ng(view, Release::kYes);
  }

  diag::Sleep(p.PostDelayTime);
  steps::RunCommandList(p.postcmd, false);
  return endings::Ok(view, Release::kYes);
}

}  // namespace factory
