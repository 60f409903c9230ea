/*
 * Routes operator lines and progress status through replaceable sinks that share one mutex: Note
 * falls back to standard error when no sink is set, while Status is simply dropped. Each call
 * copies the sink under the lock and calls it after releasing, so a sink may itself call Note or
 * replace a sink without blocking.
 */
#include "diag/notes.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "os/file.h"

namespace diag {
namespace {

std::mutex sink_mutex;
std::function<void(const std::string&)> note_sink;
std::function<void(const std::string&)> status_sink;

}  // namespace

void Note(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = note_sink;
  }
  if (sink) {
    sink(text);
    return;
  }
  // Flushed at once so the line reaches the operator before anything the process does next.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void SetNoteSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sink_mutex);
  note_sink = std::move(sink);
}

void Status(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = status_sink;
  }
  if (sink) sink(text);
}

void SetStatusSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sink_mutex);
  status_sink = std::move(sink);
}

void FileNote(const std::string& file, const std::string& reason) {
  Note(file + ": " + reason);
}

std::string SystemErrorText(int error) {
  return os::ErrorText(error);
}

}  // namespace diag
