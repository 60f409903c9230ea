/*
 * Holds the page's state without widgets and starts factory jobs on a worker thread. One mutex
 * guards the settings, the control state, the image and the ended callback. Init or LoadFromPath
 * fill the image. StartJob copies the settings and the image pointer into the process-wide
 * FactoryJobParams and starts the family's job. Every visible change the job makes passes through
 * a RecordingView, which updates state_ before telling the caller's view. On its own thread the
 * job clears job_running, then calls the ended callback outside the lock.
 */
#include "factory/page_model.h"

#include <utility>

#include "diag/outcome.h"
#include "diag/trace.h"
#include "factory/jobs.h"
#include "factory/result_color.h"
#include "family/family.h"
#include "jobs/firmware_gate.h"
#include "jobs/job_steps.h"
#include "os/digest.h"

namespace factory {

std::string GroupCaptionTemplate(int32_t need_write, int32_t need_compare) {
  if (need_write != 0 && need_compare != 0) return "   Write && Verify EEPROM   ";
  if (need_compare != 0) return "   Verify EEPROM   ";
  if (need_write != 0) return "   Write EEPROM   ";
  return "";
}

std::string DisplayCaption(std::string_view raw) {
  std::string shown;
  for (size_t i = 0; i < raw.size(); ++i) {
    shown += raw[i];
    // A doubled "&" keeps one and a lone "&" stays: "A&&B" becomes "A&B", and "&&&" becomes "&&".
    if (raw[i] == '&' && i + 1 < raw.size() && raw[i + 1] == '&') ++i;
  }
  return shown;
}

void FillFactoryJobParams(const config::FactorySettings& s, int32_t chip_type, PageView* view,
                          jobs::ImageBuffer* image, FactoryJobParamsRecord* p) {
  p->window = view;
  // Only the pointer is copied, so the job reads and patches the model's own image_ in place.
  p->image = image->data();
  p->length = image->length();
  p->NeedCompare = s.NeedCompare;
  p->NeedWriteEEPROM = s.NeedWriteEEPROM;
  p->UnlockProtect = s.UnlockProtect;
  p->UnlockProtect_Addr = s.UnlockProtect_Addr;
  p->UnlockProtect_Val = s.UnlockProtect_Val;
  p->cmd = s.lists.Pre(chip_type);
  p->PostDelayTime = s.PostDelayTime;
  p->postcmd = s.lists.Post(chip_type);
  p->EraseEEPROM = s.EraseEEPROM;
  p->CompareTimes = s.CompareTimes;
  p->DelayTime = s.DelayTime;
  p->RecoverEEPROM = s.RecoverEEPROM;
  const family::FamilyInfo* info = family::FindFamily(chip_type);
  // An unknown family leaves the skip fields as they were, just as family Arn does.
  if (info == nullptr) return;
  switch (info->id) {
    case family::ChipFamily::Bex:
      p->SkipSwitch = s.SkipSwitch;
      for (int k = 0; k < config::kSkipRanges; ++k) {
        p->SkipStart[k] = s.skip[k].start;
        p->SkipCount[k] = s.skip[k].count;
      }
      break;
    case family::ChipFamily::Cyl:
      p->SkipSwitch = 0;
      break;
    case family::ChipFamily::Arn:
      // Left as an earlier job set them: only the Bex job reads the skip ranges.
      break;
  }
}

// Keeps the model's copy of the controls in step with what a job shows, then passes the
// change on to the face's own view.
class FactoryPageModel::RecordingView final : public PageView {
 public:
  RecordingView(FactoryPageModel* model, PageView* inner) : model_(model), inner_(inner) {}

  // Each setter updates the model's copy under the lock and calls the inner view after releasing
  // it, so that view's handler can call state() without blocking on the mutex.
  void SetProgressPos(int pos) override {
    {
      std::lock_guard lock(model_->mutex_);
      model_->state_.progress = pos;
    }
    if (inner_) inner_->SetProgressPos(pos);
  }
  void EnableReadWriteButton(bool enabled) override {
    {
      std::lock_guard lock(model_->mutex_);
      model_->state_.read_write_enabled = enabled;
    }
    if (inner_) inner_->EnableReadWriteButton(enabled);
  }
  void SetResultText(const std::string& text) override {
    {
      std::lock_guard lock(model_->mutex_);
      model_->state_.result = text;
    }
    if (inner_) inner_->SetResultText(text);
  }

 private:
  FactoryPageModel* model_;
  PageView* inner_;
};

FactoryPageModel::FactoryPageModel() = default;
FactoryPageModel::~FactoryPageModel() = default;

bool FactoryPageModel::Init(bool startup_load) {
  config::FactorySettings settings = config::ReadFactorySettings(family::SettingsWords());
  ResultColor.store(kResultRed);
  diag::Trace("m_ChipType = %d \n", settings.ChipType);
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  // Load is locked before the read and stays locked. A failed read returns false before chip_type
  // and the caption are set, and leaves read/write and the radios as they were.
  if (startup_load && settings.UseIniFilePath != 0) {
    {
      std::lock_guard lock(mutex_);
      state_.load_enabled = false;
    }
    jobs::ImageBuffer loaded;
    if (!jobs::LoadImageFile(settings.BinFilePath, &loaded)) return false;
    std::lock_guard lock(mutex_);
    image_ = std::move(loaded);
    // The hash is taken as the file was read, before any job patches the buffer.
    image_sha256_ = os::Sha256Hex(image_.bytes);
    state_.read_write_enabled = true;
    state_.version = jobs::ImageVersionText(image_);
    state_.radios_enabled = false;
    state_.file_name = settings.BinFilePath;
  }
  std::lock_guard lock(mutex_);
  state_.chip_type = settings.ChipType;
  state_.group_caption_raw = GroupCaptionTemplate(settings.NeedWriteEEPROM, settings.NeedCompare);
  return true;
}

FactoryPageModel::State FactoryPageModel::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FactoryPageModel::SetChipType(int32_t chip_type) {
  std::lock_guard lock(mutex_);
  state_.chip_type = chip_type;
}

// Only settings_ changes here, so the change reaches the next FillFactoryJobParams and not a job
// already running.
void FactoryPageModel::ForceVerifyOnly() {
  std::lock_guard lock(mutex_);
  settings_.NeedWriteEEPROM = 0;
  settings_.RecoverEEPROM = 0;
  settings_.EraseEEPROM = 0;
  settings_.UnlockProtect = 0;
  settings_.NeedCompare = 1;
  // The family comes from state_.chip_type, so SetChipType must come first.
  const family::FamilyInfo* info = family::FindFamily(state_.chip_type);
  if (info == nullptr) return;
  switch (info->memory) {
    case family::MemoryKind::kSerialEeprom:
      // An image shorter than 2 bytes is left unpatched.
      if (image_.length() >= 2) {
        image_.bytes[0] = jobs::steps::kSignature0;
        image_.bytes[1] = jobs::steps::kSignature1;
      }
      break;
    case family::MemoryKind::kSpiFlash:
      break;
  }
}

bool FactoryPageModel::LoadFromPath(const std::string& path, const std::string& shown_name) {
  {
    std::lock_guard lock(mutex_);
    // A refusal changes nothing. Otherwise the shown name is set before the read, so a failed read
    // shows the new name beside the old image.
    if (state_.job_running) return false;
    state_.file_name = shown_name;
  }
  // The old image stays whole until the new one has been read completely.
  jobs::ImageBuffer loaded;
  if (!jobs::LoadImageFile(path, &loaded)) return false;
  std::lock_guard lock(mutex_);
  image_ = std::move(loaded);
  image_sha256_ = os::Sha256Hex(image_.bytes);
  state_.read_write_enabled = true;
  state_.version = jobs::ImageVersionText(image_);
  return true;
}

std::string FactoryPageModel::image_sha256() const {
  std::lock_guard lock(mutex_);
  return image_sha256_;
}

bool FactoryPageModel::JobRunning() const {
  std::lock_guard lock(mutex_);
  return state_.job_running;
}

void FactoryPageModel::SetJobEndedCallback(std::function<void(int)> callback) {
  std::lock_guard lock(mutex_);
  job_ended_ = std::move(callback);
}

bool FactoryPageModel::StartJob(PageView* view, diag::WorkerThread* worker) {
  int32_t chip_type = 0;
  {
    std::lock_guard lock(mutex_);
    // One job at a time, and only with the button the page shows enabled.
    if (state_.job_running || !state_.read_write_enabled) return false;
    chip_type = state_.chip_type;
  }
  // What an earlier job noted says nothing about this one.
  diag::outcome::Reset();
  diag::Trace("m_ChipType = %d \n", chip_type);
  const family::FamilyInfo* info = family::FindFamily(chip_type);
  // An unknown family returns before anything is filled, with job_running still false.
  if (info == nullptr) return false;
  int (*job)(FactoryJobParamsRecord*) = nullptr;
  switch (info->id) {
    case family::ChipFamily::Arn:
      job = RunArnJob;
      break;
    case family::ChipFamily::Bex:
      job = RunBexJob;
      break;
    case family::ChipFamily::Cyl:
      job = RunCylJob;
      break;
  }
  // The gate runs on the calling thread before FactoryJobParams is touched, so a refused gate
  // leaves the previous record intact.
  if (info->firmware_gate && !jobs::PassFirmwareGate(jobs::GateTrace::kVersions)) return false;
  {
    std::lock_guard lock(mutex_);
    // Replacing the view destroys the one the previous job used; that job had returned, since
    // job_running was false.
    job_view_ = std::make_unique<RecordingView>(this, view);
    FillFactoryJobParams(settings_, chip_type, job_view_.get(), &image_, &FactoryJobParams);
    // Set under the same lock as the fill, so a second StartJob or a LoadFromPath sees it at once.
    state_.job_running = true;
  }
  const bool started = worker->Start([this, job] {
    // The job reads the global record by address; the job_running check keeps this model from
    // filling it again while the job runs.
    const int result = job(&FactoryJobParams);
    std::function<void(int)> ended;
    {
      std::lock_guard lock(mutex_);
      state_.job_running = false;
      // The callback is copied under the lock and called after it, so it may call JobRunning or
      // state().
      ended = job_ended_;
    }
    if (ended) ended(result);
  });
  // When the worker had already been started, nothing runs and the flag set above is cleared.
  if (!started) {
    std::lock_guard lock(mutex_);
    state_.job_running = false;
  }
  return started;
}

}  // namespace factory
