// The user face: the "Update" dialog. One second after it opens it runs the update start
// sequence, then polls once a second for the job's end and closes itself when it has ended.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <memory>

#include "desktop/job_report.h"
#include "userupdate/progress_view.h"
#include "userupdate/update_model.h"

class QProgressBar;
namespace Ui {
class UserUpdateForm;
}

namespace desktop {

class CUserUpdate final : public QDialog, public userupdate::ProgressView {
  Q_OBJECT

 public:
  // The dialog's two timers; tests shorten them.
  struct Timing {
    int start_ms = 1000;  // from opening to the start sequence
    int poll_ms = 1000;   // between two looks at the job
  };

  explicit CUserUpdate(QWidget* parent = nullptr);
  CUserUpdate(Timing timing, QWidget* parent);
  // Waits, still handling the window's events, for a job that is still running: the job
  // works on this dialog's image and reports to its progress bar.
  ~CUserUpdate() override;

  // From the job's worker thread. Only a position that differs from the one shown crosses to
  // the window thread; the bar looks the same either way.
  void SetProgressPos(int pos) override;

  // A job was started and has not ended yet.
  bool JobRunning() const;
  const userupdate::UserUpdateModel& model() const { return model_; }
  QProgressBar* progressBar() const;

  // Closing (Enter, Esc, the window's close) is ignored while the job runs: the dialog closes
  // itself once the job has ended.
  void done(int result) override;

 signals:
  // After the start sequence; `job_started` false means the dialog is closing at once.
  void startSequenceRan(bool job_started);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnStartTimer();
  void OnPollTimer();

  std::unique_ptr<Ui::UserUpdateForm> ui_;
  Timing timing_;
  QTimer start_timer_;
  QTimer poll_timer_;
  bool opened_ = false;
  std::atomic<int> shown_pos_{0};
  userupdate::UserUpdateModel model_;
  JobFacts job_facts_;
};

}  // namespace desktop
