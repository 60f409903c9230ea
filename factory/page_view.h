// The factory page's controls as a job reaches them: the desktop page and the station
// implement it. Calls come from the job's worker thread and return once the change is made.
#pragma once

#include <string>

namespace factory {

class PageView {
 public:
  virtual ~PageView() = default;
  virtual void SetProgressPos(int pos) = 0;              // progress bar 1006, 0..100
  virtual void EnableReadWriteButton(bool enabled) = 0;  // button 1005
  // Result box 1030; painted in the ResultColor in force.
  virtual void SetResultText(const std::string& text) = 0;
};

// Every visible change a job makes goes through these, so that each face's session log
// holds the same events: the event is written first, then the view (may be null) is told.
void ShowProgress(PageView* view, int pos);
void ShowButton(PageView* view, bool enabled);
// Records the text with the ResultColor in force; set the colour before the text.
void ShowResult(PageView* view, const std::string& text);

}  // namespace factory
