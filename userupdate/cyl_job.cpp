// RunCylUserJob: SPI flash of family Cyl, with the camera's restart on request, flash maker
// detection, and a verification that goes on from the block that failed.
#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/clock.h"
#include "diag/texts.h"
#include "jobs/job_steps.h"
#include "userupdate/job_common.h"
#include "userupdate/job_progress.h"
#include "userupdate/jobs.h"

namespace userupdate {

namespace steps = jobs::steps;
using namespace detail;

namespace {

constexpr int kRestartSettleMs = 3000;
constexpr int kRestartBindTries = 120;
constexpr int kRestartBindPauseMs = 1000;

// Asks the camera to restart and binds it again under its post-restart identity. 1 once it is
// back; 0 after the last try (no pause follows the last one).
int RestartCamera(int32_t check_vidpid) {
  camera::WriteRegister(0xB000, 0x00);
  camera::WriteRegister(0xB001, 0xDF);
  camera::WriteRegister(0xB005, 0x80);
  camera::ReleaseCamera();
  const std::string restart_vidpid = config::ReadSettingText(
      config::kSectionUserUpdate, "DEFAULT_VIDPID", config::kDefaultRestartVidPid);
  diag::Sleep(kRestartSettleMs);
  for (int attempt = 0; attempt < kRestartBindTries; ++attempt) {
    if (attempt > 0) diag::Sleep(kRestartBindPauseMs);
    const int bound =
        check_vidpid != 0 ? camera::BindCameraByPath(restart_vidpid.c_str()) : camera::BindCamera();
    if (bound) return 1;
  }
  return 0;
}

uint8_t SstFlag() {
  return static_cast<uint8_t>(camera::FlashIdentification.FlashIsSst);
}

uint32_t CylJob(UserJobParamsRecord& p) {
  const int32_t check_vidpid = ReadCheckVidPid();
  if (!BindForUserJob(check_vidpid)) return FailWith(diag::kTextCanNotFindDevice);

  uint16_t restart_status = 0;
  if (!camera::ReadRegister(kRestartStatusRegister, &restart_status)) {
    return FailWith(diag::kTextUpdateFlashFailed);
  }
  // Only the low nibble asks for a restart.
  if ((restart_status & 0x0F) != 0 && !RestartCamera(check_vidpid)) {
    return FailWith(diag::kTextCanNotFindDevice);
  }

  steps::RunCommandList(p.cmd, /*pause_after_write=*/true);
  diag::Sleep(p.DelayTime);

  // Checked after the pre-write commands, whether or not the job writes.
  if (p.length > steps::kMaxFlashImage) return FailWith(diag::kTextUpdateFlashFailed);

  if (p.NeedWriteEEPROM) {
    camera::DetectFlashVendor();
    // None of these results is looked at: a verification sees what a failed set-up spoiled,
    // and a job without one goes by the block writes' own answers.
    camera::WriteRegister(kFlashSstRegister, SstFlag());
    camera::WriteRegister(camera::LengthRegister, kFlashSetupLength);
    camera::SendFlashSetup();
    camera::WriteRegister(kFlashSstRegister, SstFlag());
    camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
    // Byte-counted on the image's own bytes, so the bar ends exactly at 50 or 100.
    const int written = steps::WriteFlashImage(p.image, p.length, [&p](uint32_t done) {
      SetJobProgress(p.dialog, p.NeedCompare ? steps::ProgressPos(done, p.length, 50, 0)
                                             : steps::ProgressPos(done, p.length, 100, 0));
    });
    // Without a verification nothing else would notice a block or bank the camera refused.
    if (!written && !p.NeedCompare) return FailWith(diag::kTextUpdateFlashFailed);
  }

  if (p.NeedCompare) {
    // 0 when this job did not detect the flash (and no earlier job of the run did).
    camera::WriteRegister(kFlashSstRegister, SstFlag());
    camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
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
