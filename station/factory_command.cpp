// `eeprom-station factory`: the factory page opened, an image loaded, the read/write button
// pressed once, and the job waited for.
#include <filesystem>
#include <mutex>
#include <string>

#include "config/profile.h"
#include "config/settings.h"
#include "diag/outcome.h"
#include "diag/worker_thread.h"
#include "factory/page_model.h"
#include "factory/page_view.h"
#include "family/family.h"
#include "station/commands.h"

namespace station {

namespace {

// What the station's "page" shows: the bar on the terminal and the result box's last text.
class StationPageView final : public factory::PageView {
 public:
  explicit StationPageView(ProgressDisplay* progress) : progress_(progress) {}

  void SetProgressPos(int pos) override {
    if (progress_) progress_->Show(pos);
  }
  void EnableReadWriteButton(bool /*enabled*/) override {}
  void SetResultText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    result_ = text;
  }
  std::string result() const {
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  ProgressDisplay* progress_;
  mutable std::mutex mutex_;
  std::string result_;
};

}  // namespace

void StationError(const StationContext& context, const std::string& text) {
  if (context.err) *context.err << "eeprom-station: " << text << '\n' << std::flush;
}

void WarnIfNothingToDo(const StationContext& context, int32_t need_write, int32_t need_compare) {
  if (need_write != 0 || need_compare != 0) return;
  StationError(context,
               "NeedWriteEEPROM and NeedCompare are both 0: the job will neither write nor "
               "compare the memory, only run its command lists");
}

int FamilyChipType(const std::string& word) {
  const family::FamilyInfo* info = family::FindStationWord(word);
  return info != nullptr ? family::ChipType(info->id) : -1;
}

int RunFactoryCommand(const StationContext& context) {
  factory::FactoryPageModel page;
  const bool image_given = !context.image.empty();
  // An image named on the command line replaces the page's start-up load.
  if (!page.Init(!image_given)) return kExitNoJob;
  if (image_given) {
    const std::string shown = std::filesystem::path(context.image).filename().string();
    if (!page.LoadFromPath(context.image, shown)) return kExitNoJob;
  } else if (page.settings().UseIniFilePath == 0) {
    diag::outcome::Record(diag::outcome::Reason::kImageOpen, "no image given");
    StationError(context, "no image given");
    return kExitNoJob;
  }
  if (!context.family.empty()) {
    const int chip_type = FamilyChipType(context.family);
    if (chip_type < 0) {
      diag::outcome::Record(diag::outcome::Reason::kSettings,
                            "unknown family \"" + context.family + "\"");
      StationError(context, "unknown family \"" + context.family + "\"");
      return kExitNoJob;
    }
    page.SetChipType(chip_type);
  }

  // A truncated download must not pass a scripted line as "nothing to compare".
  if (page.image().length() == 0) {
    diag::outcome::Record(diag::outcome::Reason::kImageSize, "the image is empty");
    StationError(context, "the image is empty");
    return kExitNoJob;
  }
  if (context.report) {
    // The image as the file holds it, before `verify` or a job puts the signature into its
    // bytes 0 and 1.
    const std::string shown =
        image_given ? std::filesystem::path(context.image).filename().string()
                    : std::filesystem::path(config::NativePath(page.settings().BinFilePath))
                          .filename()
                          .string();
    ReportImage(context.report, shown, page.image().bytes);
    context.report->family = FamilyName(page.state().chip_type);
  }
  if (context.verify_only) page.ForceVerifyOnly();
  WarnIfNothingToDo(context, page.settings().NeedWriteEEPROM, page.settings().NeedCompare);
  if (context.report) {
    context.report->need_write = page.settings().NeedWriteEEPROM;
    context.report->need_compare = page.settings().NeedCompare;
  }

  StationPageView view(context.progress);
  diag::WorkerThread worker;
  if (!page.StartJob(&view, &worker)) return kExitNoJob;
  worker.Join();
  const std::string result = view.result();
  if (context.progress) context.progress->Finish(result == "OK");

  if (context.report && !result.empty()) context.report->result = result;
  if (!result.empty() && context.out) {
    *context.out << result << '\n' << std::flush;
    // The scripts that run the station read this line; one that did not reach them is lost.
    if (!*context.out) {
      diag::outcome::Record(diag::outcome::Reason::kRecordLost,
                            "the result line could not be written");
      StationError(context, "the result line could not be written");
      return kExitJobFailed;
    }
  }
  return result == "OK" ? kExitOk : kExitJobFailed;
}

}  // namespace station
