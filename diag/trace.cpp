/*
 * Sends formatted trace lines to a monitor endpoint, only while tracing is enabled, and keeps a
 * per-thread last error whose text can be traced. Trace locks trace_mutex, finds the monitor,
 * either an installed one or a default built on first use, formats into one shared buffer and
 * sends it as a record whose length counts the terminating zero. Because buffer and record are
 * shared, the whole lookup, format and send runs under the lock.
 */
#include "diag/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "os/monitor_link.h"

namespace diag {
namespace {

// The system's own monitor endpoint (os/monitor_link.h).
class SystemMonitor final : public TraceMonitor {
 public:
  bool Find() override { return link_.Find(); }
  void Send(const CopyDataRecord& record) override {
    link_.Send(record.dwData, record.lpData, record.cbData);
  }

 private:
  os::MonitorLink link_;
};

std::atomic<bool> trace_enabled{false};
// Not owned: an installed monitor must outlive its use, and nullptr returns to the default.
std::atomic<TraceMonitor*> trace_monitor{nullptr};
std::mutex trace_mutex;

// The channel's shared line; guarded by trace_mutex from lookup to the end of the send.
char trace_text[kTraceTextMax + 1];
CopyDataRecord trace_record;

TraceMonitor& CurrentMonitor() {
  TraceMonitor* monitor = trace_monitor.load();
  if (monitor != nullptr) return *monitor;
  static SystemMonitor default_monitor;
  return default_monitor;
}

void SendLocked(TraceMonitor& monitor) {
  trace_record.dwData = 0;
  // Example: "abc" gives cbData 4, the terminating zero included.
  trace_record.cbData = static_cast<uint32_t>(std::strlen(trace_text) + 1);
  trace_record.lpData = trace_text;
  monitor.Send(trace_record);
}

struct LastError {
  uint32_t code = 0;
  std::string text;
};
// Each thread sees only its own code and text; TraceLastError traces the calling thread's text,
// and nothing when that text is empty.
thread_local LastError last_error;

}  // namespace

void SetTraceEnabled(bool enabled) {
  trace_enabled.store(enabled);
}
bool TraceEnabled() {
  return trace_enabled.load();
}
void SetTraceMonitor(TraceMonitor* monitor) {
  trace_monitor.store(monitor);
}

void Trace(const char* format, ...) {
  if (!trace_enabled.load() || format == nullptr) return;
  std::lock_guard lock(trace_mutex);
  TraceMonitor& monitor = CurrentMonitor();
  // No monitor to receive it: the line is not even formatted.
  if (!monitor.Find()) return;
  va_list args;
  va_start(args, format);
  // Longer output is cut to kTraceTextMax characters; a formatting error sends an empty line.
  const int n = std::vsnprintf(trace_text, sizeof trace_text, format, args);
  va_end(args);
  if (n < 0) trace_text[0] = '\0';
  SendLocked(monitor);
}

void TraceLastError() {
  if (!trace_enabled.load()) return;
  const std::string& text = last_error.text;
  if (text.empty()) return;
  Trace("%s", text.c_str());
}

void SetThreadLastError(uint32_t code, std::string text) {
  last_error.code = code;
  last_error.text = std::move(text);
}

uint32_t ThreadLastErrorCode() {
  return last_error.code;
}
const std::string& ThreadLastErrorText() {
  return last_error.text;
}

}  // namespace diag
