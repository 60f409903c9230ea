// How a user job moves the dialog's progress bar: every position goes to the session log first,
// then to the bar, so the station and the desktop dialog leave identical logs.
#pragma once

#include "userupdate/progress_view.h"

namespace userupdate {

// `view` may be null (no dialog): the position is still logged.
void SetJobProgress(ProgressView* view, int pos);

}  // namespace userupdate
