// `eeprom-station update`: the user update dialog without its window and without the one-second
// start delay: the start sequence, then the one job waited for.
#include <filesystem>

#include "config/profile.h"
#include "diag/outcome.h"
#include "station/commands.h"
#include "userupdate/progress_view.h"
#include "userupdate/update_model.h"

namespace station {

namespace {

// The dialog's progress bar is the terminal's bar, when there is one.
class StationProgressView final : public userupdate::ProgressView {
 public:
  explicit StationProgressView(ProgressDisplay* progress) : progress_(progress) {}
  void SetProgressPos(int pos) override {
    if (progress_) progress_->Show(pos);
  }

 private:
  ProgressDisplay* progress_;
};

}  // namespace

int RunUpdateCommand(const StationContext& context) {
  StationProgressView view(context.progress);
  userupdate::UserUpdateModel model;
  // Every way the start sequence can stop has already shown its message box or line.
  const auto check = [&context](const userupdate::UserUpdateModel& loaded) {
    if (loaded.ImageLength() == 0) {
      diag::outcome::Record(diag::outcome::Reason::kImageSize, "the image is empty");
      StationError(context, "the image is empty");
      return false;
    }
    WarnIfNothingToDo(context, loaded.settings().NeedWriteEEPROM, loaded.settings().NeedCompare);
    if (context.report) {
      context.report->need_write = loaded.settings().NeedWriteEEPROM;
      context.report->need_compare = loaded.settings().NeedCompare;
      context.report->family = FamilyName(loaded.settings().ChipType);
      ReportImage(
          context.report,
          std::filesystem::path(config::NativePath(loaded.settings().BinFilePath))
              .filename()
              .string(),
          std::vector<uint8_t>(loaded.ImageData(), loaded.ImageData() + loaded.ImageLength()));
    }
    return true;
  };
  if (!model.Start(&view, check)) return kExitNoJob;
  model.WaitForJob();
  // The job's result is 1 exactly when it ended with its "SUCCESS" box.
  const bool success = model.JobResult() == 1;
  if (context.progress) context.progress->Finish(success);
  if (context.report) context.report->result = success ? "SUCCESS" : "ERROR";
  return success ? kExitOk : kExitJobFailed;
}

}  // namespace station
