/*
 * Installs the clock, sink, platform and trace monitor a test asks for onto a freshly reset
 * process state. End removes them again, and the destructor also calls End.
 */
#include "support/process_guard.h"

namespace tsupport {

ProcessGuard::ProcessGuard(Install install) : installed_(install) {
  state_.emplace();
  if (install.clock != nullptr) diag::SetClock(install.clock);
  if (install.boxes != nullptr) diag::SetMessageBoxSink(install.boxes);
  if (install.platform != nullptr) camera::platform::SetPlatform(install.platform);
  if (install.trace != nullptr) {
    diag::SetTraceMonitor(install.trace);
    diag::SetTraceEnabled(true);
  }
}

void ProcessGuard::End() {
  // An empty state_ marks End as already done, so a second call, or the destructor after an early
  // End, does nothing.
  if (!state_) return;
  state_.reset();
  camera::platform::SetPlatform(nullptr);
  if (installed_.boxes != nullptr) diag::SetMessageBoxSink(nullptr);
  if (installed_.clock != nullptr) diag::SetClock(nullptr);
  diag::SetTraceEnabled(false);
  diag::SetTraceMonitor(nullptr);
}

}  // namespace tsupport
