/*
 * Provides the start and the endings the factory jobs share. BeginEepromJob initialises and binds,
 * and undoes the initialisation itself when binding fails. Otherwise every job ends through Ok or
 * Ng, which release the camera if asked, set ResultColor, show the result, re-enable the button
 * and uninitialise. FinalCompareFailure runs after the last failed compare round and decides
 * whether the job rewrites once.
 */
#include "factory/job_endings.h"

#include "camera/binding.h"
#include "camera/commands.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/result_log.h"
#include "diag/texts.h"
#include "factory/result_color.h"
#include "jobs/job_steps.h"

namespace factory::endings {

namespace steps = jobs::steps;

int Ok(PageView* view, Release release) {
  if (release == Release::kYes) camera::ReleaseCamera();
  ResultColor.store(kResultGreen);
  ShowResult(view, "OK");
  ShowButton(view, true);
  ShowProgress(view, 0);
  camera::CoUninitialize();
  return 1;
}

int Ng(PageView* view, Release release, ResetProgress reset) {
  if (release == Release::kYes) camera::ReleaseCamera();
  ResultColor.store(kResultRed);
  ShowResult(view, "NG");
  ShowButton(view, true);
  if (reset == ResetProgress::kYes) ShowProgress(view, 0);
  camera::CoUninitialize();
  return 0;
}

bool BeginEepromJob(const FactoryJobParamsRecord& params) {
  camera::CoInitialize();
  if (!camera::BindCamera()) {
    diag::MessageBoxA(diag::kTextCanNotFindDevice, diag::kCaptionError, diag::kStyleError);
    camera::CoUninitialize();
    return false;
  }
  ShowButton(params.window, false);
  ShowResult(params.window, "");
  steps::RunCommandList(params.cmd, false);
  diag::Sleep(params.DelayTime);
  return true;
}

void LogCompareFailed() {
  diag::LogResult("%s", diag::kLogCompareFailed);
}

bool FinalCompareFailure(const FactoryJobParamsRecord& params, bool* rewritten) {
  // Only one rewrite is granted: a later failure finds *rewritten true and falls through to the
  // erase and the NG ending.
  if (params.RecoverEEPROM != 0 && !*rewritten) {
    LogCompareFailed();
    *rewritten = true;
    return true;
  }
  if (params.EraseEEPROM != 0) {
    camera::WriteEepromByte(0, 0x00);
    camera::WriteEepromByte(1, 0x00);
  }
  // After a rewrite the record was already written when the rewrite was chosen, so it is not
  // written a second time.
  if (!*rewritten) LogCompareFailed();
  return false;
}

}  // namespace factory::endings
