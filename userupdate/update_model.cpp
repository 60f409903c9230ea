/*
 * Picks the worker procedure of a chip family and runs the dialog's start sequence: the settings,
 * the image, the caller's optional check, the firmware gate where the family asks for one, and
 * then UserJobParams filled from the settings and the job started on a worker thread. The
 * destructor joins that thread, since the params point into this model's image.
 */
#include "userupdate/update_model.h"

#include "diag/outcome.h"
#include "diag/trace.h"
#include "family/family.h"
#include "jobs/firmware_gate.h"
#include "userupdate/jobs.h"

namespace userupdate {

UserJob JobForChipType(int32_t chip_type) {
  const family::FamilyInfo* info = family::FindFamily(chip_type);
  // A chip type that FindFamily does not know falls to the Arn job.
  switch (info != nullptr ? info->id : family::ChipFamily::Arn) {
    case family::ChipFamily::Arn:
      return &RunArnUserJob;
    case family::ChipFamily::Bex:
      return &RunBexUserJob;
    case family::ChipFamily::Cyl:
      return &RunCylUserJob;
  }
  // Covers an id value that none of the cases names.
  return &RunArnUserJob;
}

UserUpdateModel::UserUpdateModel() = default;

UserUpdateModel::~UserUpdateModel() {
  WaitForJob();
}

bool UserUpdateModel::Start(ProgressView* view,
                            const std::function<bool(const UserUpdateModel&)>& image_loaded) {
  // The one-shot flag is set before any step can fail, so a second call returns false even after a
  // failed first one.
  if (sequence_ran_) return false;
  sequence_ran_ = true;
  diag::outcome::Reset();

  settings_ = config::ReadUserUpdateSettings(family::SettingsWords());
  diag::Trace("m_ChipType = %d", settings_.ChipTypeRead);
  diag::Trace("FilePath = %s", settings_.BinFilePath.c_str());

  // Before the firmware gate: a missing file causes no camera traffic at all.
  if (!LoadImage()) return false;
  if (image_loaded && !image_loaded(*this)) return false;

  const int32_t chip_type = settings_.ChipType;
  const family::FamilyInfo* info = family::FindFamily(chip_type);
  if (info != nullptr && info->firmware_gate && !jobs::PassFirmwareGate(jobs::GateTrace::kSilent)) {
    return false;
  }

  UserJobParamsRecord& params = UserJobParams;
  // Reset first, so no field of an earlier job survives.
  params = UserJobParamsRecord{};
  params.dialog = view;
  params.image = image_.data();
  params.length = image_.length();
  params.NeedCompare = settings_.NeedCompare;
  params.NeedWriteEEPROM = settings_.NeedWriteEEPROM;
  params.cmd = settings_.lists.Pre(chip_type);
  params.PostDelayTime = settings_.PostDelayTime;
  params.postcmd = settings_.lists.Post(chip_type);
  params.EraseEEPROM = settings_.EraseEEPROM;
  params.CompareTimes = settings_.CompareTimes;
  params.DelayTime = settings_.DelayTime;

  const UserJob job = JobForChipType(chip_type);
  // The lambda copies the shared pointer, so the worker holds its own reference to the result it
  // stores.
  auto result = job_result_;
  job_started_ = job_thread_.Start([job, result] { result->store(job(&UserJobParams)); });
  return job_started_;
}

bool UserUpdateModel::LoadImage() {
  // The factory page's loading, with its three messages owned by this face; the dialog
  // traces the file's size as soon as it is known, and nothing once the image is in.
  return jobs::LoadImageFile(settings_.BinFilePath, &image_,
                             {.size_known = "realsize = %d", .loaded = nullptr}) != 0;
}

bool UserUpdateModel::JobEnded() const {
  return !job_started_ || job_thread_.HasEnded();
}

void UserUpdateModel::WaitForJob() {
  if (job_thread_.Started()) job_thread_.Join();
}

}  // namespace userupdate
