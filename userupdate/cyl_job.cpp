// RunCylUserJob: SPI flash of family Cyl, with the camera's restart on request, flash maker
// detection, and a verification that goes on from the block that failed.
#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/clock.h"
#include "diag/texts.h"
#include "family/cyl.h"
#include "jobs/job_steps.h"
#include "userupdate/job_common.h"
#include "userupdate/job_progress.h"
#include "userupdate/jobs.h"

namespace userupdate {

namespace steps = jobs::steps;
using namespace detail;

namespace {

uint32_t CylJob(UserJobParamsRecord& p) {
  const int32_t check_vidpid = ReadCheckVidPid();
  if (!BindForUserJob(check_vidpid)) return FailWith(diag::kTextCanNotFindDevice);

  bool restart = false;
  if (!family::cyl::ReadRestartRequest(&restart)) return FailWith(diag::kTextUpdateFlashFailed);
  if (restart && !family::cyl::RestartAndRebind(config::kSectionUserUpdate, check_vidpid,
                                                family::cyl::PauseAfterLastTry::kNo)) {
    return FailWith(diag::kTextCanNotFindDevice);
  }

  steps::RunCommandList(p.cmd, /*pause_after_write=*/true);
  diag::Sleep(p.DelayTime);

  // Checked after the pre-write commands, whether or not the job writes.
  if (!steps::FlashImageFits(p.length)) return FailWith(diag::kTextUpdateFlashFailed);

  if (p.NeedWriteEEPROM) {
    family::cyl::SetUpFlashForWrite();
    // Byte-counted on the image's own bytes, so the bar ends exactly at 50 or 100.
    const int written = steps::WriteFlashImage(p.image, p.length, [&p](uint32_t done) {
      SetJobProgress(p.dialog, p.NeedCompare ? steps::ProgressPos(done, p.length, 50, 0)
                                             : steps::ProgressPos(done, p.length, 100, 0));
    });
    // Without a verification nothing else would notice a block or bank the camera refused.
    if (!written && !p.NeedCompare) return FailWith(diag::kTextUpdateFlashFailed);
  }

  if (p.NeedCompare) {
    family::cyl::SetUpFlashForCompare();
    // Each of the CompareTimes attempts goes on from the block where the last one failed, so
    // the attempts are one pass with a budget of CompareTimes mismatching blocks.
    const int matched =
        steps::CompareFlashImage(p.image, p.length, p.CompareTimes, [&p](uint32_t done) {
          SetJobProgress(p.dialog, p.NeedWriteEEPROM ? steps::ProgressPos(done, p.length, 50, 50)
                                                     : steps::ProgressPos(done, p.length, 100, 0));
        });
    // EraseEEPROM plays no part here: the flash has no signature.
    if (!matched) return FailWith(diag::kTextUpdateFlashFailed);
  }

  diag::Sleep(p.PostDelayTime);
  steps::RunCommandList(p.postcmd, /*pause_after_write=*/true);
  return SucceedWith(diag::kTextUpdateFlashSuccess);
}

}  // namespace

uint32_t RunCylUserJob(UserJobParamsRecord* params) {
  return RunUserJobThread([params] { return CylJob(*params); });
}

}  // namespace userupdate
