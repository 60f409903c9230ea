/*
 * Returns every value the process keeps for its whole life to its start by calling, one after
 * another, the reset of each module that owns one; this file keeps no state of its own.
 */
#include "process/process_state.h"

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/transport.h"
#include "config/profile.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/outcome.h"
#include "diag/result_log.h"
#include "factory/job_params.h"
#include "factory/result_color.h"
#include "userupdate/job_params.h"

namespace process {

void ResetProcessState() {
  // The camera resets come first.
  camera::ResetBoundCamera();
  camera::ResetRequestsSent();
  camera::ResetDeviceSelector();
  camera::ResetFlashState();
  config::ResetSwitches();
  config::ResetProfileCache();
  config::ResetSettingsSource();
  diag::ResetSheetCaption();
  diag::ResetLostResultRecords();
  diag::outcome::Reset();
  factory::ResetFactoryJobParams();
  factory::ResetResultColor();
  userupdate::ResetUserJobParams();
}

}  // namespace process
