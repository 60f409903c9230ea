#include "desktop/factory/write_eeprom_page.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPalette>
#include <algorithm>

#include "desktop/job_report.h"
#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"
#include "factory/result_color.h"
#include "family/family.h"
#include "ui_write_eeprom_page.h"

namespace desktop {
namespace {

// The result box's font: the box's own face, bold, in the largest size whose line height
// (the cell height a 50-unit font asks for) is at most 50 pixels.
QFont ResultFont(QFont font) {
  font.setBold(true);
  for (int px = 50; px > 1; --px) {
    font.setPixelSize(px);
    if (QFontMetrics(font).height() <= 50) break;
  }
  return font;
}

QColor FromColorRef(factory::ColorRef c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

std::optional<QString> ChooseBinFile(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("Bin Files (*.bin)"));
  dialog.setDefaultSuffix(QStringLiteral("bin"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

CWrite_EEPROM::CWrite_EEPROM(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::WriteEepromPageForm>()), chooser_(ChooseBinFile) {
  ui_->setupUi(this);
  connect(ui_->IDC_1004, &QPushButton::clicked, this, &CWrite_EEPROM::OnLoadBinFile);
  connect(ui_->IDC_1005, &QPushButton::clicked, this, &CWrite_EEPROM::OnReadWriteEeprom);
  model_.SetJobEndedCallback([self = QPointer<CWrite_EEPROM>(this)](int result) {
    // The job's last act: a non-blocking note to the window thread, which then joins it.
    WindowThread::Post([self, result] {
      if (self) self->OnJobFinished(result);
    });
  });
}

CWrite_EEPROM::~CWrite_EEPROM() {
  // The worker may be inside a call to the window thread: serve it until it has returned.
  WindowThread::WaitPumping([this] { return !worker_.Started() || worker_.HasEnded(); });
  worker_.Join();
}

void CWrite_EEPROM::SetFileChooser(FileChooser chooser) {
  chooser_ = std::move(chooser);
}

QProgressBar* CWrite_EEPROM::progressBar() const {
  return ui_->IDC_1006;
}
QPushButton* CWrite_EEPROM::readWriteButton() const {
  return ui_->IDC_1005;
}
QPushButton* CWrite_EEPROM::loadButton() const {
  return ui_->IDC_1004;
}
QLineEdit* CWrite_EEPROM::resultBox() const {
  return ui_->IDC_1030;
}
QLineEdit* CWrite_EEPROM::fileNameEdit() const {
  return ui_->IDC_1003;
}
QLineEdit* CWrite_EEPROM::versionEdit() const {
  return ui_->IDC_1000;
}
QGroupBox* CWrite_EEPROM::actionGroup() const {
  return ui_->IDC_1033;
}
QRadioButton* CWrite_EEPROM::chipRadio(int chip_type) const {
  const family::FamilyInfo* info = family::FindFamily(chip_type);
  return info != nullptr ? findChild<QRadioButton*>(info->radio_name) : nullptr;
}

void CWrite_EEPROM::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  OnInitDialog();
}

void CWrite_EEPROM::OnInitDialog() {
  if (initialized_) return;
  initialized_ = true;
  if (QtMessageBoxSink* sink = QtMessageBoxSink::Current()) sink->SetOwner(this);

  ui_->IDC_1030->setFont(ResultFont(ui_->IDC_1030->font()));
  // An empty group caption until the settings say otherwise.
  ui_->IDC_1033->setTitle(QString());

  const bool whole = model_.Init();
  ApplyResultColor();
  const factory::FactoryPageModel::State state = model_.state();
  if (whole) {
    ui_->IDC_1003->setText(QString::fromStdString(state.file_name));
    ui_->IDC_1000->setText(QString::fromStdString(state.version));
    // The template's text, whose doubled ampersand shows as one, as on a button label.
    ui_->IDC_1033->setTitle(QString::fromStdString(state.group_caption_raw));
    if (QRadioButton* radio = chipRadio(state.chip_type)) radio->setChecked(true);
  }
  ApplyControlStates();
}

int32_t CWrite_EEPROM::CheckedChipType() const {
  for (const family::FamilyInfo& info : family::kFamilies) {
    const int32_t chip = family::ChipType(info.id);
    if (QRadioButton* radio = chipRadio(chip); radio != nullptr && radio->isChecked()) return chip;
  }
  return -1;
}

void CWrite_EEPROM::ApplyControlStates() {
  const factory::FactoryPageModel::State state = model_.state();
  ui_->IDC_1004->setEnabled(state.load_enabled && !job_running_);
  ui_->IDC_1005->setEnabled(state.read_write_enabled && !job_running_);
  for (const family::FamilyInfo& info : family::kFamilies) {
    if (QRadioButton* radio = chipRadio(family::ChipType(info.id))) {
      radio->setEnabled(state.radios_enabled);
    }
  }
}

void CWrite_EEPROM::ApplyResultColor() {
  const QColor color = FromColorRef(factory::ResultColor.load());
  QPalette palette = ui_->IDC_1030->palette();
  palette.setColor(QPalette::Active, QPalette::Text, color);
  palette.setColor(QPalette::Inactive, QPalette::Text, color);
  palette.setColor(QPalette::Disabled, QPalette::Text, color);
  ui_->IDC_1030->setPalette(palette);
}

void CWrite_EEPROM::OnLoadBinFile() {
  if (job_running_) return;
  model_.SetChipType(CheckedChipType());
  const std::optional<QString> path = chooser_ ? chooser_(this) : std::nullopt;
  if (!path) return;
  const QString shown = QFileInfo(*path).fileName();
  // The name shows before the file is opened, so it is there while a failure is reported.
  ui_->IDC_1003->setText(shown);
  const bool loaded =
      model_.LoadFromPath(QFile::encodeName(*path).toStdString(), shown.toStdString());
  if (loaded) {
    ui_->IDC_1000->setText(QString::fromStdString(model_.state().version));
  }
  ApplyControlStates();
}

void CWrite_EEPROM::OnReadWriteEeprom() {
  if (job_running_) return;
  model_.SetChipType(CheckedChipType());
  // The worker of the previous job has ended (its end was seen); make room for the next.
  worker_.Join();
  job_facts_ = StartJobFacts("factory", model_.state().chip_type, model_.state().file_name,
                             model_.image().bytes.size(), model_.image_sha256());
  if (!model_.StartJob(this, &worker_)) {
    ReportJobRefused();
    return;
  }
  job_running_ = true;
  ApplyControlStates();
}

void CWrite_EEPROM::OnJobFinished(int result) {
  worker_.Join();
  const std::string shown = model_.state().result;
  ReportJobEnd(shown.empty() ? "none" : shown, result == 1, model_.settings().NeedWriteEEPROM,
               model_.settings().NeedCompare, &job_facts_);
  job_running_ = false;
  ApplyControlStates();
  emit jobEnded(result);
}

void CWrite_EEPROM::SetProgressPos(int pos) {
  // The bar's range is 0..100; a position outside it shows the nearest end.
  pos = std::clamp(pos, 0, 100);
  if (shown_pos_.exchange(pos) == pos) return;
  WindowThread::Call([this, pos] { ui_->IDC_1006->setValue(pos); });
}

void CWrite_EEPROM::EnableReadWriteButton(bool /*enabled*/) {
  // The model keeps the state the job asks for; the page shows it once the job allows.
  WindowThread::Call([this] { ApplyControlStates(); });
}

void CWrite_EEPROM::SetResultText(const std::string& text) {
  WindowThread::Call([this, &text] {
    // The colour in force when the text arrives; the jobs set it just before.
    ApplyResultColor();
    ui_->IDC_1030->setText(QString::fromStdString(text));
  });
}

}  // namespace desktop
