/*
 * Holds one optional stage listener behind a mutex; Enter copies it under the lock and calls it
 * after releasing, so a listener may replace itself, and Word gives each stage its status word.
 */
#include "diag/stage.h"

#include <mutex>
#include <utility>

namespace diag::stage {
namespace {

std::mutex sink_mutex;
std::function<void(Stage)> stage_sink;

}  // namespace

const char* Word(Stage stage) {
  switch (stage) {
    case Stage::kWriting:
      return "writing";
    case Stage::kVerifying:
      return "verifying";
    case Stage::kRestarting:
      return "restarting";
  }
  return "";
}

void Enter(Stage stage) {
  std::function<void(Stage)> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = stage_sink;
  }
  if (sink) sink(stage);
}

void SetSink(std::function<void(Stage)> sink) {
  std::lock_guard lock(sink_mutex);
  stage_sink = std::move(sink);
}

}  // namespace diag::stage
