// The factory face's window: a property sheet holding the Read/Write EEPROM page. Its caption
// follows the process-wide sheet caption, which the property transport changes from the
// job's thread.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

namespace desktop {

class CWrite_EEPROM;

class FactorySheet final : public QDialog {
  Q_OBJECT

 public:
  explicit FactorySheet(QWidget* parent = nullptr);
  ~FactorySheet() override;

  // Adds `page` as the sheet's only page; its tab title is empty (the page has no caption).
  // The page stays its creator's: a page still shown when the sheet goes is handed back.
  void AddPage(CWrite_EEPROM* page);

  QTabWidget* tabs() { return &tabs_; }
  QDialogButtonBox* buttons() { return &buttons_; }
  bool ClosePending() const { return close_pending_; }

  // OK, Cancel, Esc and the window's close all end here. While the page's job runs the sheet
  // stays open with its buttons disabled and closes once the job has ended: closing must not
  // pull the camera and the image away from the job.
  void done(int result) override;

 private:
  void OnJobEnded();

  QVBoxLayout layout_{this};
  QTabWidget tabs_{this};
  QDialogButtonBox buttons_{this};
  QPointer<CWrite_EEPROM> page_;
  bool close_pending_ = false;
  int pending_result_ = QDialog::Rejected;
};

}  // namespace desktop
