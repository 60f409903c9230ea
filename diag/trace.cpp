#include "diag/trace.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace diag {
namespace {

// The monitor on Linux: a datagram socket bound to the abstract name "\0DBMonitor". Each line
// is one datagram holding the text and its NUL (see docs/trace.md).
class DatagramMonitor final : public TraceMonitor {
 public:
  ~DatagramMonitor() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Find() override {
    if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    static constexpr char kName[] = "\0DBMonitor";  // abstract namespace: leading NUL
    std::memcpy(addr.sun_path, kName, sizeof kName - 1);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName - 1);
    // Connecting again on every send follows a monitor that was restarted meanwhile.
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  }

  void Send(const CopyDataRecord& record) override {
    if (fd_ < 0 || record.lpData == nullptr) return;
    // A monitor that stops reading must not stall a camera job: a full queue drops the line.
    [[maybe_unused]] const ssize_t sent = ::send(fd_, record.lpData, record.cbData, MSG_DONTWAIT);
  }

 private:
  int fd_ = -1;
};

std::atomic<bool> trace_enabled{false};
std::atomic<TraceMonitor*> trace_monitor{nullptr};
std::mutex trace_mutex;

// The channel's shared line; guarded by trace_mutex from lookup to the end of the send.
char trace_text[kTraceTextMax + 1];
CopyDataRecord trace_record;

TraceMonitor& CurrentMonitor() {
  TraceMonitor* monitor = trace_monitor.load();
  if (monitor != nullptr) return *monitor;
  static DatagramMonitor default_monitor;
  return default_monitor;
}

void SendLocked(TraceMonitor& monitor) {
  trace_record.dwData = 0;
  trace_record.cbData = static_cast<uint32_t>(std::strlen(trace_text) + 1);
  trace_record.lpData = trace_text;
  monitor.Send(trace_record);
}

struct LastError {
  uint32_t code = 0;
  std::string text;
};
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
  if (!monitor.Find()) return;
  va_list args;
  va_start(args, format);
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
