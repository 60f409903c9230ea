/*
 * Gives the user jobs their two endings, each a message box and then the job's result, reads the
 * CheckVIDPID flag and binds the camera by it, and closes the EEPROM jobs: a failed verification
 * leads to the error box, a passed one to the post-write commands and the success box.
 */
#include "userupdate/job_common.h"

#include <string>

#include "camera/commands.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/texts.h"
#include "jobs/job_steps.h"

namespace userupdate::detail {

uint32_t FailWith(const char* text) {
  diag::MessageBoxA(text, diag::kCaptionError, diag::kStyleError);
  return 0;
}

uint32_t SucceedWith(const char* text) {
  diag::MessageBoxA(text, diag::kCaptionSuccess, diag::kStyleSuccess);
  return 1;
}

int32_t ReadCheckVidPid() {
  const int32_t flag = config::ReadSettingInt(config::kSectionUserUpdate, "CheckVIDPID", 0);
  config::CheckVIDPID.store(flag);
  return flag;
}

int BindForUserJob(int32_t check_vidpid) {
  // A flag of 0 takes the default search. Any other value binds by the VIDPID text, with
  // kDefaultVidPid as that text's default.
  if (check_vidpid == 0) return camera::BindCamera();
  const std::string vidpid =
      config::ReadSettingText(config::kSectionUserUpdate, "VIDPID", config::kDefaultVidPid);
  return camera::BindCameraByPath(vidpid.c_str());
}

uint32_t EndEepromUserJob(const UserJobParamsRecord& p, bool verified) {
  if (!verified) {
    // Zeroing bytes 0 and 1 clears the signature. The results of these two writes are not checked,
    // so the error box follows either way.
    if (p.EraseEEPROM) {
      camera::WriteEepromByte(0, 0x00);
      camera::WriteEepromByte(1, 0x00);
    }
    return FailWith(diag::kTextWriteEepromFailed);
  }
  diag::Sleep(p.PostDelayTime);
  jobs::steps::RunCommandList(p.postcmd, /*pause_after_write=*/false);
  return SucceedWith(diag::kTextWriteEepromSuccess);
}

}  // namespace userupdate::detail
