// RunBexUserJob: serial EEPROM of family Bex, written and verified in 32-byte pages, bound by
// VID/PID on request and checked against the expected BCD value.
#include <cstdio>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/failure_note.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/clock.h"
#include "diag/stage.h"
#include "diag/texts.h"
#include "diag/trace.h"
#include "family/bex.h"
#include "jobs/job_steps.h"
#include "userupdate/job_common.h"
#include "userupdate/job_progress.h"
#include "userupdate/jobs.h"

namespace userupdate {

namespace steps = jobs::steps;
using namespace detail;

namespace {

// Bytes 7 (high) and 6 (low) of the EEPROM against [UserUpdate] "BCD". The check stops at the
// first failed read. 1 when the camera is the one asked for.
int CheckBcd() {
  uint16_t high = 0;
  uint16_t low = 0;
  if (!camera::ReadEepromByte(7, &high) || !camera::ReadEepromByte(6, &low)) {
    camera::NoteFailure(diag::outcome::Reason::kOtherCamera,
                        "the camera's BCD (EEPROM bytes 6 and 7) could not be read");
    return 0;
  }
  const int32_t bcd = high * 256 + low;
  const int32_t expected = config::ReadSettingInt(config::kSectionUserUpdate, "BCD", 0);
  diag::Trace("nBCD = 0x%X , nCheckBCD = 0x%X \n", static_cast<unsigned>(bcd),
              static_cast<unsigned>(expected));
  if (bcd != expected) {
    char text[96];
    std::snprintf(text, sizeof(text), "the camera's BCD is 0x%X, not the 0x%X asked for",
                  static_cast<unsigned>(bcd), static_cast<unsigned>(expected));
    diag::outcome::Record(diag::outcome::Reason::kOtherCamera, text);
  }
  return bcd == expected;
}

int VerifyBexAttempt(const UserJobParamsRecord& p) {
  diag::stage::Enter(diag::stage::Stage::kVerifying);
  if (!steps::CheckSignature()) return 0;
  if (!family::bex::AnnouncePageTransfers()) return 0;
  for (uint32_t pos = 0; pos < p.length; pos += steps::kPageBytes) {
    uint8_t page[steps::kPageBytes] = {};
    if (!camera::ReadEepromPage(static_cast<uint16_t>(pos), page)) {
      steps::NoteCompareFailure(pos, p.image[pos], std::nullopt);
      return 0;
    }
    // Only the image's own bytes count: the tail of a short last page was written as 0xFF.
    if (!steps::ImageBytesMatch(p.image, p.length, pos, page, steps::kPageBytes)) {
      steps::NoteBlockMismatch(p.image, p.length, pos, page, steps::kPageBytes);
      return 0;
    }
    const uint32_t k = pos / steps::kPageBytes;
    SetJobProgress(p.dialog, p.NeedWriteEEPROM ? steps::ProgressPos(k, p.length, 1600, 50)
                                               : steps::ProgressPos(k, p.length, 3200, 0));
  }
  return 1;
}

uint32_t BexJob(UserJobParamsRecord& p) {
  const int32_t check_vidpid = ReadCheckVidPid();
  if (!BindForUserJob(check_vidpid)) return FailWith(diag::kTextCanNotFindDevice);

  const int32_t check_bcd = config::ReadSettingInt(config::kSectionUserUpdate, "CheckBCD", 0);
  // Another camera of the same model is reported like a missing one.
  if (check_vidpid != 0 && check_bcd != 0 && !CheckBcd()) {
    return FailWith(diag::kTextCanNotFindDevice);
  }

  steps::RunCommandList(p.cmd, /*pause_after_write=*/false);
  diag::Sleep(p.DelayTime);

  if (p.NeedWriteEEPROM) {
    if (!family::bex::AnnouncePageTransfers()) return FailWith(diag::kTextWriteEepromFailed);
    // Refused before any page: a shorter image has no signature bytes, a longer one would
    // wrap over the start of the 16-bit EEPROM.
    if (!steps::EepromWritableLength(p.length)) return FailWith(diag::kTextWriteEepromFailed);
    bool signature_written = false;
    if (!steps::WriteEepromImage(
            p.image, p.length, camera::WriteEepromPage,
            [&p](uint32_t pos) { SetWriteProgress(p, pos); }, &signature_written)) {
      return FailWith(diag::kTextWriteEepromFailed);
    }
    // Without a verification nothing else would notice the signature missing.
    if (!p.NeedCompare && !signature_written) return FailWith(diag::kTextWriteEepromFailed);
  }
  if (p.NeedCompare && !steps::EepromComparableLength(p.length)) {
    return FailWith(diag::kTextWriteEepromFailed);
  }

  // Unlike the Arn job, the camera stays bound from the write into the verification.
  const bool verified = !p.NeedCompare || RunVerificationAttempts(
                                              p.CompareTimes, [&p] { return VerifyBexAttempt(p); });
  return EndEepromUserJob(p, verified);
}

}  // namespace

uint32_t RunBexUserJob(UserJobParamsRecord* params) {
  return RunUserJobThread([params] { return BexJob(*params); });
}

}  // namespace userupdate
