#include "support/process_guard.h"

#include "diag/trace.h"

namespace tsupport {

ProcessGuard::ProcessGuard(Install install) {
  state_.emplace();
  if (install.clock != nullptr) diag::SetClock(install.clock);
  if (install.boxes != nullptr) diag::SetMessageBoxSink(install.boxes);
  if (install.platform != nullptr) camera::platform::SetPlatform(install.platform);
}

void ProcessGuard::End() {
  if (!state_) return;
  state_.reset();
  camera::platform::SetPlatform(nullptr);
  diag::SetMessageBoxSink(nullptr);
  diag::SetClock(nullptr);
  diag::SetTraceEnabled(false);
  diag::SetTraceMonitor(nullptr);
}

}  // namespace tsupport
