#include "diag/caption.h"

#include <mutex>

#include "diag/session_log.h"
#include "diag/texts.h"

namespace diag {
namespace {

std::mutex caption_mutex;
std::string caption_text = kSheetCaption;
std::function<void(const std::string&)> caption_observer;

}  // namespace

void SetSheetCaption(const std::string& text) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(caption_mutex);
    if (caption_text == text) return;
    caption_text = text;
    // Logged under the lock so that the log order is the order of the changes.
    session::Caption(text);
    observer = caption_observer;
  }
  // Outside the lock: the observer may read the caption back.
  if (observer) observer(text);
}

std::string SheetCaption() {
  std::lock_guard lock(caption_mutex);
  return caption_text;
}

void SetCaptionObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(caption_mutex);
  caption_observer = std::move(observer);
}

void ResetSheetCaption() {
  std::lock_guard lock(caption_mutex);
  caption_text = kSheetCaption;
}

}  // namespace diag
