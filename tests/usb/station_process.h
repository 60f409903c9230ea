// eeprom-station as a process of its own against the emulated cameras: umockdev's preload in
// the child sends the device nodes' ioctls to the test process, which answers them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace usbtest {

struct StationRun {
  pid_t pid = -1;
  std::filesystem::path dir;
  int status = 0;
  std::string out() const;
  std::string err() const;
};

// Starts the station in `dir` with `args`; its output goes to dir/stdout and dir/stderr. The
// environment (umockdev's preload and test bed) is passed on.
StationRun StartStation(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Waits for the run to end; a failed wait is a test failure.
void WaitStation(StationRun* run);

// The "xfer" lines of a session log, in order.
std::vector<std::string> XferLines(const std::string& session_log);

}  // namespace usbtest
