/*
 * Three forwarders pair a session-log event with the matching view call, so a job with no view
 * still leaves its log; the button state is logged as 1 or 0.
 */
#include "factory/page_view.h"

#include "diag/session_log.h"
#include "factory/result_color.h"

namespace factory {

void ShowProgress(PageView* view, int pos) {
  diag::session::Progress(pos);
  if (view) view->SetProgressPos(pos);
}

void ShowButton(PageView* view, bool enabled) {
  diag::session::Button(enabled ? 1 : 0);
  if (view) view->EnableReadWriteButton(enabled);
}

void ShowResult(PageView* view, const std::string& text) {
  // The colour is read at this call, so a colour stored afterwards does not reach this log entry.
  diag::session::Result(text, ResultColor.load());
  if (view) view->SetResultText(text);
}

}  // namespace factory
