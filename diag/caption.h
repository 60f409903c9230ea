// The factory sheet's caption as a process-wide value, settable before any window exists.
#pragma once

#include <functional>
#include <string>

namespace diag {

// Sets the caption; when it differs from the one held, records a "caption" event and tells
// the observer (the desktop face follows it). Starts as kSheetCaption.
void SetSheetCaption(const std::string& text);
std::string SheetCaption();
// Called on the setting thread after each change; nullptr/empty: none.
void SetCaptionObserver(std::function<void(const std::string&)> observer);
// Back to kSheetCaption without an event (tests).
void ResetSheetCaption();

}  // namespace diag
