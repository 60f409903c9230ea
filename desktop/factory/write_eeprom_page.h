// The Read/Write EEPROM page: the operator picks the chip family, loads the image, presses one
// button and reads OK or NG. The page's logic lives in factory::FactoryPageModel; this is its
// window, and the view through which a job changes the controls from its own thread.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/job_report.h"
#include "diag/worker_thread.h"
#include "factory/page_model.h"
#include "factory/page_view.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QGroupBox;
namespace Ui {
class WriteEepromPageForm;
}

namespace desktop {

class CWrite_EEPROM final : public QWidget, public factory::PageView {
  Q_OBJECT

 public:
  // Asks for the image file; nullopt when the operator cancels.
  using FileChooser = std::function<std::optional<QString>(QWidget* owner)>;

  explicit CWrite_EEPROM(QWidget* parent = nullptr);
  // Waits, still handling the window's events, for a job that is still running: the job
  // works on this page's image and reports to its controls.
  ~CWrite_EEPROM() override;

  // The system's open-file dialog by default; tests choose the file themselves.
  void SetFileChooser(FileChooser chooser);

  // The page's start-up (settings, group caption, start-up load). Runs once, when the page is
  // first shown; later calls do nothing.
  void OnInitDialog();
  // Button 1004 "Load".
  void OnLoadBinFile();
  // Button 1005 "Read/Write EEPROM".
  void OnReadWriteEeprom();

  // A job has been started and the page has not yet seen its end.
  bool JobRunning() const { return job_running_; }
  const factory::FactoryPageModel& model() const { return model_; }

  // factory::PageView, from the job's worker thread; each returns once the control shows the
  // change. Only a progress position that differs from the one shown crosses threads.
  void SetProgressPos(int pos) override;
  void EnableReadWriteButton(bool enabled) override;
  void SetResultText(const std::string& text) override;

  QProgressBar* progressBar() const;
  QPushButton* readWriteButton() const;
  QPushButton* loadButton() const;
  QLineEdit* resultBox() const;
  QLineEdit* fileNameEdit() const;
  QLineEdit* versionEdit() const;
  QGroupBox* actionGroup() const;
  QRadioButton* chipRadio(int chip_type) const;

 signals:
  // On the window thread once a started job has ended and its thread is gone.
  void jobEnded(int result);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int32_t CheckedChipType() const;
  // Buttons and radios from the model's state; while a job runs the Load and read/write
  // buttons stay locked whatever the job asks, so that neither a second press nor a new
  // image can reach the running job.
  void ApplyControlStates();
  void ApplyResultColor();
  void OnJobFinished(int result);

  std::unique_ptr<Ui::WriteEepromPageForm> ui_;
  FileChooser chooser_;
  bool initialized_ = false;
  bool job_running_ = false;
  std::atomic<int> shown_pos_{0};
  factory::FactoryPageModel model_;
  JobFacts job_facts_;
  // Declared after the model: the worker is joined before the model it works on goes.
  diag::WorkerThread worker_;
};

// The system's open-file dialog for .bin images, owned by `owner`.
std::optional<QString> ChooseBinFile(QWidget* owner);

}  // namespace desktop
