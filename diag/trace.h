// The diagnostic trace channel to the "DBMonitor" monitor. Off at start.
#pragma once

#include <cstdint>
#include <string>

namespace diag {

inline constexpr std::size_t kTraceTextMax = 259;

// What one send hands to the monitor: dwData 0, cbData = strlen(text) + 1, lpData = text.
struct CopyDataRecord {
  uint32_t dwData = 0;
  uint32_t cbData = 0;
  const char* lpData = nullptr;
};

// The monitor endpoint. The default one is the system's (os/monitor_link.h): the "DBMonitor"
// window on Windows, the local socket described in docs/trace.md on Linux.
class TraceMonitor {
 public:
  virtual ~TraceMonitor() = default;
  // Looks the monitor up; false when there is none (the line is then dropped).
  virtual bool Find() = 0;
  // Sends one record synchronously; the reply is ignored.
  virtual void Send(const CopyDataRecord& record) = 0;
};

// The channel's switch; nothing in the system turns it on. Tests and tools may.
void SetTraceEnabled(bool enabled);
bool TraceEnabled();
// nullptr restores the default monitor endpoint.
void SetTraceMonitor(TraceMonitor* monitor);

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Traces the system text of the calling thread's last error, unchanged, if there is one.
void TraceLastError();

// The calling thread's last error, set by the camera platform after a failed request.
// The text is what the system would say for the code (may be empty: nothing is traced).
void SetThreadLastError(uint32_t code, std::string text);
uint32_t ThreadLastErrorCode();
const std::string& ThreadLastErrorText();

}  // namespace diag
