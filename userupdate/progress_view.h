// The update dialog's progress bar (control 1035) as a job reaches it.
#pragma once

namespace userupdate {

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // From the job's worker thread; returns once the bar shows the position (0..100).
  virtual void SetProgressPos(int pos) = 0;
};

}  // namespace userupdate
