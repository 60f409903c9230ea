// The process as a test finds it and leaves it. process::ScopedProcessState puts the values a
// job changes back to their start; a test also installs what the program would (a platform, a
// clock, a message-box sink, the trace monitor), and each of those has to be taken away again
// before its object is gone, or the next test reaches a dead one.
#pragma once

#include <optional>

#include "camera/platform.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "process/process_state.h"

namespace tsupport {

// What a ProcessGuard installs on the freshly reset process; nullptr leaves the default.
struct Install {
  diag::Clock* clock = nullptr;
  diag::MessageBoxSink* boxes = nullptr;
  camera::platform::Platform* platform = nullptr;
};

class ProcessGuard {
 public:
  explicit ProcessGuard(Install install = {});
  ~ProcessGuard() { End(); }
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // Resets the process state (the camera slot while its platform is still installed), then
  // takes away the platform, the message-box sink, the clock and the trace monitor and
  // switches tracing off. For a fixture whose installed objects go before the guard would;
  // later calls do nothing.
  void End();

 private:
  std::optional<process::ScopedProcessState> state_;
};

}  // namespace tsupport
