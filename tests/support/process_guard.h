// The process as a test finds it and leaves it. process::ScopedProcessState puts the values a
// job changes back to their start; a test also installs what the program would (a platform, a
// clock, a message-box sink, a trace monitor), and each of those has to be taken away again
// before its object is gone, or the next test reaches a dead one. A sink or clock the test
// program installed for the whole run (the desktop tests' Qt sink) is not the guard's to take.
#pragma once

#include <optional>

#include "camera/platform.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/trace.h"
#include "process/process_state.h"

namespace tsupport {

// What a ProcessGuard installs on the freshly reset process; nullptr leaves the default.
struct Install {
  diag::Clock* clock = nullptr;
  diag::MessageBoxSink* boxes = nullptr;
  camera::platform::Platform* platform = nullptr;
  diag::TraceMonitor* trace = nullptr;  // made the monitor, tracing switched on
};

class ProcessGuard {
 public:
  explicit ProcessGuard(Install install = {});
  ~ProcessGuard() { End(); }
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // Resets the process state (the camera slot while its platform is still installed), then
  // takes away the platform (whoever installed it), the clock and the sink the guard installed,
  // and switches tracing off without a monitor. For a fixture whose installed objects go before
  // the guard would; later calls do nothing.
  void End();

 private:
  Install installed_;
  std::optional<process::ScopedProcessState> state_;
};

}  // namespace tsupport
