// Where a running job stands (writing the memory, comparing it, waiting for a camera's
// restart), for a display that shows several cameras at once. Telling a stage sends nothing to
// the camera and writes nothing into the session log, so a job's requests and records are the
// same whether anyone listens or not.
#pragma once

#include <functional>

namespace diag::stage {

enum class Stage {
  kWriting,     // the memory is being written
  kVerifying,   // the memory is being read back and compared
  kRestarting,  // the camera restarts and the job waits for it to come back
};

// The stage's word on a status line: "writing", "verifying", "restarting".
const char* Word(Stage stage);

// Tells the sink, if one is installed. Any thread.
void Enter(Stage stage);

// Installs the sink (the station's gang child); empty removes it.
void SetSink(std::function<void(Stage)> sink);

}  // namespace diag::stage
