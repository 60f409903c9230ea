// Every value the process keeps for its whole life, and the one call that puts them all back to
// their start. Each value stays in the module that owns it; this list only names them, so that
// a test, a benchmark or a harness running one job after another starts each from the same place.
//
// Each value, its owner, and the owner's reset:
// - camera::BoundCamera and the last bound path: camera/binding.h, camera::ResetBoundCamera
// - the count of property requests sent: camera/transport.h, camera::ResetRequestsSent
// - the device selector (camera::SetDeviceSelector) and the bus-port bound under it:
//   camera/binding.h, camera::ResetDeviceSelector
// - camera::FlashIdentification (FlashJedecId, FlashIsSst, FlashVendorName): camera/commands.h,
//   camera::ResetFlashState
// - config::FactoryMode and config::CheckVIDPID: config/switches.h, config::ResetSwitches
// - the parsed settings files kept for reuse: config/profile.h, config::ResetProfileCache
// - the run's settings file and its overrides: config/profile.h, config::ResetSettingsSource
// - the sheet caption: diag/caption.h, diag::ResetSheetCaption
// - the count of Result.log records lost: diag/result_log.h, diag::ResetLostResultRecords
// - the reason the last job noted for its end: diag/outcome.h, diag::outcome::Reset
// - factory::FactoryJobParams: factory/job_params.h, factory::ResetFactoryJobParams
// - factory::ResultColor: factory/result_color.h, factory::ResetResultColor
// - userupdate::UserJobParams: userupdate/job_params.h, userupdate::ResetUserJobParams
//
// Not in the list, because the program (or the test) installs them and takes them away again
// rather than a job changing them: the camera platform (camera/platform.h), the clock
// (diag/clock.h), the message-box and note sinks (diag/message_box.h, diag/notes.h), the
// session log (diag/session_log.h), the result log's time source and the trace switch. The USB
// backend's notices given (camera/usb/usb_platform.h, ResetNotices) belong to that optional
// backend; its tests reset them themselves.
#pragma once

namespace process {

// Puts every value of the list back to its start. The camera slot is emptied first, while the
// platform its filter came from is still installed.
void ResetProcessState();

// Resets the process state when made and again when it goes: a test's or a run's state never
// reaches the next one.
class ScopedProcessState {
 public:
  ScopedProcessState() { ResetProcessState(); }
  ~ScopedProcessState() { ResetProcessState(); }
  ScopedProcessState(const ScopedProcessState&) = delete;
  ScopedProcessState& operator=(const ScopedProcessState&) = delete;
};

}  // namespace process
