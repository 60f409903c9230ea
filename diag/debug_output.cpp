/*
 * Records each debug line in the session log, then passes it to a sink copied under the mutex.
 */
#include "diag/debug_output.h"

#include <mutex>

#include "diag/session_log.h"

namespace diag {
namespace {

std::mutex sink_mutex;
std::function<void(const std::string&)> debug_sink;

}  // namespace

void OutputDebugStringA(const char* text) {
  // A null text becomes an empty line.
  const std::string line = text != nullptr ? text : "";
  session::Debug(line);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = debug_sink;
  }
  // Called after the lock is released, so the sink may replace itself without deadlocking.
  if (sink) sink(line);
}

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sink_mutex);
  debug_sink = std::move(sink);
}

}  // namespace diag
