// RunArnUserJob: serial EEPROM of family Arn, pages staged in two transfers, verified byte by
// byte on a second binding.
#include "camera/binding.h"
#include "camera/commands.h"
#include "diag/clock.h"
#include "diag/stage.h"
#include "diag/texts.h"
#include "family/arn.h"
#include "jobs/job_steps.h"
#include "userupdate/job_common.h"
#include "userupdate/job_progress.h"
#include "userupdate/jobs.h"

namespace userupdate {

namespace steps = jobs::steps;
using namespace detail;

namespace {

int VerifyArnAttempt(const UserJobParamsRecord& p) {
  diag::stage::Enter(diag::stage::Stage::kVerifying);
  if (!steps::CheckSignature()) return 0;
  for (uint32_t i = 0; i < p.length; ++i) {
    uint16_t value = 0;
    if (!camera::ReadEepromByte(static_cast<uint16_t>(i), &value)) {
      steps::NoteCompareFailure(i, p.image[i], std::nullopt);
      return 0;
    }
    if (value != p.image[i]) {
      steps::NoteCompareFailure(i, p.image[i], static_cast<uint8_t>(value));
      return 0;
    }
    // Verifying fills the bar's second half when the job also wrote.
    SetJobProgress(p.dialog, p.NeedWriteEEPROM ? steps::ProgressPos(i, p.length, 50, 50)
                                               : steps::ProgressPos(i, p.length, 100, 0));
  }
  return 1;
}

uint32_t ArnJob(UserJobParamsRecord& p) {
  // The default search: with the start-up CheckVIDPID of 1 it looks for "VIDPID" itself.
  if (!camera::BindCamera()) return FailWith(diag::kTextCanNotFindDevice);

  steps::RunCommandList(p.cmd, /*pause_after_write=*/false);
  diag::Sleep(p.DelayTime);

  if (!family::arn::AnnouncePageTransfers()) {
    return FailWith(diag::kTextWriteEepromFailed);
  }

  if (p.NeedWriteEEPROM) {
    // Refused before any page: a shorter image has no signature bytes, a longer one would
    // wrap over the start of the 16-bit EEPROM.
    if (!steps::EepromWritableLength(p.length)) return FailWith(diag::kTextWriteEepromFailed);
    bool signature_written = false;
    if (!steps::WriteEepromImage(
            p.image, p.length, camera::WriteEepromPageStaged,
            [&p](uint32_t pos) { SetWriteProgress(p, pos); }, &signature_written)) {
      return FailWith(diag::kTextWriteEepromFailed);
    }
    // Without a verification nothing else would notice the signature missing.
    if (!p.NeedCompare && !signature_written) return FailWith(diag::kTextWriteEepromFailed);
  }

  // The camera's control channel stays usable after this, so the post-write commands of a
  // write-only job still reach it.
  camera::ReleaseCamera();

  bool verified = true;
  if (p.NeedCompare) {
    if (!steps::EepromComparableLength(p.length)) return FailWith(diag::kTextWriteEepromFailed);
    if (!camera::BindCamera()) return FailWith(diag::kTextCanNotFindDevice);
    verified = RunVerificationAttempts(p.CompareTimes, [&p] { return VerifyArnAttempt(p); });
  }
  return EndEepromUserJob(p, verified);
}

}  // namespace

uint32_t RunArnUserJob(UserJobParamsRecord* params) {
  return RunUserJobThread([params] { return ArnJob(*params); });
}

}  // namespace userupdate
