#include "userupdate/job_progress.h"

#include "diag/session_log.h"

namespace userupdate {

void SetJobProgress(ProgressView* view, int pos) {
  diag::session::Progress(pos);
  if (view != nullptr) view->SetProgressPos(pos);
}

}  // namespace userupdate
