// The update dialog's logic without its widgets: the start sequence that reads section
// "UserUpdate", loads the image, gates the firmware of family Arn, fills UserJobParams and
// starts the family's job, and the time-out-0 poll for that job's end. The desktop dialog
// (timers, progress bar) and the station's `update` command are built over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "config/settings.h"
#include "diag/worker_thread.h"
#include "jobs/image.h"
#include "userupdate/job_params.h"
#include "userupdate/progress_view.h"

namespace userupdate {

// A worker procedure of the user face.
using UserJob = uint32_t (*)(UserJobParamsRecord*);

// The job of a chip family (0 Arn, 1 Bex, 2 Cyl); any other value gets the Arn job, as the
// settings reader already maps such values to 0.
UserJob JobForChipType(int32_t chip_type);

class UserUpdateModel {
 public:
  UserUpdateModel();
  // Waits for a job still running: it works on this model's image.
  ~UserUpdateModel();
  UserUpdateModel(const UserUpdateModel&) = delete;
  UserUpdateModel& operator=(const UserUpdateModel&) = delete;

  // Runs the start sequence once, on the calling (window) thread: the settings, the image with
  // its three owned message boxes, the firmware gate for family Arn with its two boxes without
  // owner, the family's command lists into UserJobParams, and the job on a worker thread
  // reporting to `view` (may be null). Returns true when a job was started; false means the
  // face closes at once. A second call does nothing and returns false. `image_loaded`, when
  // given, is asked once the image is in, before any camera traffic: false stops the sequence
  // there (the station refuses an empty image that way).
  bool Start(ProgressView* view,
             const std::function<bool(const UserUpdateModel&)>& image_loaded = {});

  // The poll with time-out 0: true when no job was started or the started one has ended.
  bool JobEnded() const;
  // Blocks until a started job has ended (the station; closing the program under a job).
  void WaitForJob();

  bool JobStarted() const { return job_started_; }
  // The worker's result once it has ended: 1 after its "SUCCESS" box, 0 otherwise.
  uint32_t JobResult() const { return job_result_->load(); }

  const config::UserUpdateSettings& settings() const { return settings_; }
  int32_t ChipType() const { return settings_.ChipType; }
  // The loaded image (empty before loading). Bytes 0 and 1 change while an EEPROM job writes.
  const uint8_t* ImageData() const { return image_.bytes.data(); }
  uint32_t ImageLength() const { return image_.length(); }

 private:
  bool LoadImage();

  bool sequence_ran_ = false;
  bool job_started_ = false;
  config::UserUpdateSettings settings_;
  jobs::ImageBuffer image_;
  std::shared_ptr<std::atomic<uint32_t>> job_result_ = std::make_shared<std::atomic<uint32_t>>(0);
  diag::WorkerThread job_thread_;
};

}  // namespace userupdate
