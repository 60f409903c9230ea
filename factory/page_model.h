// The Read/Write EEPROM page without widgets: what it reads when it opens, what its controls
// show, the image it holds, and the start of a job. The Qt page and the station drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "diag/worker_thread.h"
#include "factory/job_params.h"
#include "factory/page_view.h"
#include "jobs/image.h"

namespace factory {

// The action group's caption as the dialog template writes it ("&&" shows as one "&").
std::string GroupCaptionTemplate(int32_t need_write, int32_t need_compare);
// The template text as displayed: "&&" becomes "&".
std::string DisplayCaption(std::string_view raw);

// Copies what a job of family `chip_type` (0..2) reads into `params`: the page's flags, the
// family's two command lists (all 20 entries), the image; the skip fields only for family 1
// (family 2 sets the switch to 0; family 0 leaves them as they were).
void FillFactoryJobParams(const config::FactorySettings& settings, int32_t chip_type,
                          PageView* view, jobs::ImageBuffer* image, FactoryJobParamsRecord* params);

class FactoryPageModel {
 public:
  // What the page's controls show.
  struct State {
    bool load_enabled = true;
    bool read_write_enabled = false;  // disabled until an image is loaded
    bool radios_enabled = true;
    int32_t chip_type = 0;
    std::string file_name;
    std::string version;
    std::string group_caption_raw;  // as the template writes it; DisplayCaption shows it
    std::string result;
    int progress = 0;
    bool job_running = false;
  };

  FactoryPageModel();
  ~FactoryPageModel();
  FactoryPageModel(const FactoryPageModel&) = delete;
  FactoryPageModel& operator=(const FactoryPageModel&) = delete;

  // The page's opening: reads section "Setting", sets ResultColor red, the group caption,
  // traces the family, and (with `startup_load` and "UseIniFilePath" set) loads "BinFilePath"
  // with the Load button and, after a good load, the radios locked. A failed start-up load
  // leaves the page as it was before the settings were shown, with Load and Read/Write
  // locked. Returns whether the page came up whole.
  bool Init(bool startup_load = true);
  const config::FactorySettings& settings() const { return settings_; }

  State state() const;
  // The operator's radio choice (ignored while the radios are locked or a job runs).
  void SetChipType(int32_t chip_type);
  // The station's verify: whatever the settings say, the next job compares and never writes
  // (NeedWriteEEPROM, RecoverEEPROM, EraseEEPROM and UnlockProtect 0, NeedCompare 1; the
  // command lists still run). For an EEPROM family, image bytes 0 and 1 become the signature
  // 0xAA 0x55, as a write leaves them in the memory, whatever the file holds there. Call it
  // after the family and the image are chosen.
  void ForceVerifyOnly();

  // The Load button once the operator has chosen a file: shows `shown_name`, then loads
  // `path`. A failure keeps the previous image and version. Refused while a job runs, since
  // the job reads and patches the image in place.
  bool LoadFromPath(const std::string& path, const std::string& shown_name);

  // The read/write button: trace, firmware gate (family Arn), FactoryJobParams, and the
  // family's job started on `worker` (not started yet; the caller joins it). `view` is told
  // every visible change the job makes. False when no job started (a job already running,
  // no image, the gate, an unknown family).
  bool StartJob(PageView* view, diag::WorkerThread* worker);
  bool JobRunning() const;
  // Called on the job's thread after it has ended, with the job's result (1 OK, 0 not).
  void SetJobEndedCallback(std::function<void(int)> callback);

  const jobs::ImageBuffer& image() const { return image_; }
  // The SHA-256 of the image as its file held it when loaded (a job patches the buffer's
  // signature bytes in place; records name the file's image).
  std::string image_sha256() const;

 private:
  class RecordingView;

  mutable std::mutex mutex_;
  config::FactorySettings settings_;
  State state_;
  jobs::ImageBuffer image_;
  std::string image_sha256_;
  std::unique_ptr<RecordingView> job_view_;
  std::function<void(int)> job_ended_;
};

}  // namespace factory
