// How a user job moves the dialog's progress bar: every position goes to the session log first,
// then to the bar, so the station and the desktop dialog leave identical logs.
#pragma once

#include <cstdint>

#include "userupdate/job_params.h"
#include "userupdate/progress_view.h"

namespace userupdate {

// `view` may be null (no dialog): the position is still logged.
void SetJobProgress(ProgressView* view, int pos);

// The EEPROM jobs' write progress after the page at `pos`: block-counted (k = pos / 32), so
// the last position of the phase stays just below 50 or 100: k x 1600 / L when the job also
// verifies, else k x 3200 / L.
void SetWriteProgress(const UserJobParamsRecord& p, uint32_t pos);

}  // namespace userupdate
