#include "desktop/factory/factory_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "desktop/factory/write_eeprom_page.h"
#include "desktop/window_thread.h"
#include "diag/caption.h"

namespace desktop {

FactorySheet::FactorySheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(diag::SheetCaption()));
  // The buttons a property sheet shows; Apply stays disabled, as no page reports a change.
  buttons_.setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                              QDialogButtonBox::Apply);
  buttons_.button(QDialogButtonBox::Apply)->setEnabled(false);
  connect(&buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(&buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  layout_.addWidget(&tabs_);
  layout_.addWidget(&buttons_);
  layout_.setSizeConstraint(QLayout::SetFixedSize);

  // Caption changes come from whichever thread sets them; the window follows on its own
  // thread. Only changes are reported, so this crosses threads once per change.
  QPointer<FactorySheet> self(this);
  diag::SetCaptionObserver([self](const std::string& text) {
    WindowThread::Call([self, &text] {
      if (self) self->setWindowTitle(QString::fromStdString(text));
    });
  });
}

FactorySheet::~FactorySheet() {
  diag::SetCaptionObserver(nullptr);
  if (page_) {
    tabs_.removeTab(tabs_.indexOf(page_));
    page_->setParent(nullptr);
  }
}

void FactorySheet::AddPage(CWrite_EEPROM* page) {
  page_ = page;
  tabs_.addTab(page, QString());
  connect(page, &CWrite_EEPROM::jobEnded, this, &FactorySheet::OnJobEnded);
}

void FactorySheet::done(int result) {
  if (page_ && page_->JobRunning()) {
    close_pending_ = true;
    pending_result_ = result;
    buttons_.setEnabled(false);
    return;
  }
  QDialog::done(result);
}

void FactorySheet::OnJobEnded() {
  if (!close_pending_) return;
  close_pending_ = false;
  QDialog::done(pending_result_);
}

}  // namespace desktop
