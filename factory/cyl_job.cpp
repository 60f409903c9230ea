// Family Cyl: SPI flash in 64 KiB banks, with a restart of the camera when it asks for one.
#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "factory/job_endings.h"
#include "factory/jobs.h"
#include "family/cyl.h"
#include "jobs/job_steps.h"

namespace factory {

namespace steps = jobs::steps;

namespace {

using endings::Release;

int Bind(int32_t check_vidpid, const std::string& match) {
  return check_vidpid != 0 ? camera::BindCameraByPath(match.c_str()) : camera::BindCamera();
}

}  // namespace

int RunCylJob(FactoryJobParamsRecord* params) {
  const FactoryJobParamsRecord& p = *params;
  PageView* view = p.window;
  // This job changes the page before it binds.
  ShowButton(view, false);
  ShowResult(view, "");
  camera::CoInitialize();

  const int32_t check_vidpid = config::ReadSettingInt(config::kSectionSetting, "CheckVIDPID", 0);
  config::CheckVIDPID.store(check_vidpid);
  std::string vidpid;
  if (check_vidpid != 0) {
    vidpid = config::ReadSettingText(config::kSectionSetting, "VIDPID", config::kDefaultVidPid);
  }
  if (!Bind(check_vidpid, vidpid)) return endings::Ng(view, Release::kNo);

  bool restart = false;
  if (!family::cyl::ReadRestartRequest(&restart)) return endings::Ng(view, Release::kYes);
  if (restart && !family::cyl::RestartAndRebind(config::kSectionSetting, check_vidpid,
                                                family::cyl::PauseAfterLastTry::kYes)) {
    return endings::Ng(view, Release::kYes);
  }

  steps::RunCommandList(p.cmd, true);
  diag::Sleep(p.DelayTime);
  if (!steps::FlashImageFits(p.length)) return endings::Ng(view, Release::kYes);

  if (p.NeedWriteEEPROM != 0) {
    family::cyl::SetUpFlashForWrite();
    const uint32_t span = p.NeedCompare != 0 ? 50 : 100;
    const int written = steps::WriteFlashImage(p.image, p.length, [&](uint32_t done) {
      ShowProgress(view, steps::ProgressPos(done, p.length, span, 0));
    });
    // Without a compare nothing else would notice a block or bank the camera refused.
    if (!written && p.NeedCompare == 0) return endings::Ng(view, Release::kYes);
  }

  if (p.NeedCompare != 0) {
    family::cyl::SetUpFlashForCompare();
    const bool verify_only = p.NeedWriteEEPROM == 0;
    const int matched =
        steps::CompareFlashImage(p.image, p.length, p.CompareTimes, [&](uint32_t done) {
          ShowProgress(view, verify_only ? steps::ProgressPos(done, p.length, 100, 0)
                                         : steps::ProgressPos(done, p.length, 50, 50));
        });
    // A compare failure keeps the camera bound until the next binding or the program's exit.
    if (!matched) return endings::Ng(view, Release::kNo);
  }

  diag::Sleep(p.PostDelayTime);
  steps::RunCommandList(p.postcmd, true);
  return endings::Ok(view, Release::kYes);
}

}  // namespace factory
