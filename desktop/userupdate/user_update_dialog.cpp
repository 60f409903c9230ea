#include "desktop/userupdate/user_update_dialog.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <algorithm>
#include <filesystem>

#include "config/profile.h"
#include "desktop/job_report.h"
#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"
#include "os/digest.h"
#include "ui_user_update.h"

namespace desktop {

CUserUpdate::CUserUpdate(QWidget* parent) : CUserUpdate(Timing{}, parent) {}

CUserUpdate::CUserUpdate(Timing timing, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::UserUpdateForm>()), timing_(timing) {
  ui_->setupUi(this);
  // A caption and a modal frame, but no system menu and no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  start_timer_.setSingleShot(true);
  start_timer_.setInterval(timing_.start_ms);
  poll_timer_.setInterval(timing_.poll_ms);
  connect(&start_timer_, &QTimer::timeout, this, &CUserUpdate::OnStartTimer);
  connect(&poll_timer_, &QTimer::timeout, this, &CUserUpdate::OnPollTimer);
  if (QtMessageBoxSink* sink = QtMessageBoxSink::Current()) sink->SetOwner(this);
}

CUserUpdate::~CUserUpdate() {
  start_timer_.stop();
  poll_timer_.stop();
  // The model joins its worker when it goes; the worker may be inside a call to this window
  // thread, so the window thread keeps serving it until it has returned.
  WindowThread::WaitPumping([this] { return model_.JobEnded(); });
}

QProgressBar* CUserUpdate::progressBar() const {
  return ui_->IDC_1035;
}

bool CUserUpdate::JobRunning() const {
  return model_.JobStarted() && !model_.JobEnded();
}

void CUserUpdate::SetProgressPos(int pos) {
  // The bar's range is 0..100; a position outside it shows the nearest end.
  pos = std::clamp(pos, 0, 100);
  if (shown_pos_.exchange(pos) == pos) return;
  WindowThread::Call([this, pos] { ui_->IDC_1035->setValue(pos); });
}

void CUserUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  start_timer_.start();
}

void CUserUpdate::OnStartTimer() {
  // The job's facts are taken once the image is in and before the job can patch it.
  const bool started = model_.Start(this, [this](const userupdate::UserUpdateModel& loaded) {
    job_facts_ =
        StartJobFacts("update", loaded.settings().ChipType,
                      std::filesystem::path(config::NativePath(loaded.settings().BinFilePath))
                          .filename()
                          .string(),
                      loaded.ImageLength(),
                      os::Sha256Hex(std::vector<uint8_t>(
                          loaded.ImageData(), loaded.ImageData() + loaded.ImageLength())));
    return true;
  });
  emit startSequenceRan(started);
  if (!started) {
    ReportJobRefused();
    QDialog::done(QDialog::Accepted);
    return;
  }
  poll_timer_.start();
}

void CUserUpdate::OnPollTimer() {
  if (!model_.JobEnded()) return;
  poll_timer_.stop();
  const bool success = model_.JobResult() == 1;
  ReportJobEnd(success ? "SUCCESS" : "ERROR", success, model_.settings().NeedWriteEEPROM,
               model_.settings().NeedCompare, &job_facts_);
  QDialog::done(QDialog::Accepted);
}

void CUserUpdate::keyPressEvent(QKeyEvent* event) {
  // A dialog without buttons still ends with Enter, as with Esc.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(QDialog::Accepted);
    return;
  }
  QDialog::keyPressEvent(event);
}

void CUserUpdate::done(int result) {
  if (JobRunning()) return;
  start_timer_.stop();
  poll_timer_.stop();
  QDialog::done(result);
}

}  // namespace desktop
