/*
 * Logs each progress position before it reaches the bar, and turns an EEPROM write position into a
 * page count.
 */
#include "userupdate/job_progress.h"

#include "diag/session_log.h"
#include "jobs/job_steps.h"

namespace userupdate {

void SetJobProgress(ProgressView* view, int pos) {
  diag::session::Progress(pos);
  if (view != nullptr) view->SetProgressPos(pos);
}

void SetWriteProgress(const UserJobParamsRecord& p, uint32_t pos) {
  namespace steps = jobs::steps;
  // Example: L = 96 without verification: pages at 0, 32 and 64 give k = 0, 1, 2 and positions 0,
  // 33, 66, so the bar stops short of 100.
  const uint32_t k = pos / steps::kPageBytes;
  SetJobProgress(p.dialog, p.NeedCompare ? steps::ProgressPos(k, p.length, 1600, 0)
                                         : steps::ProgressPos(k, p.length, 3200, 0));
}

}  // namespace userupdate
