/*
 * Records an image's name, size and SHA-256 digest in a run report, and turns a finished report
 * and exit status into an outcome note. RunOutcome checks three cases in order: a good result with
 * a failing status, a good result with ok_detail, and otherwise whatever jobs::JobEndingNote
 * gives.
 */
#include "family/family.h"
#include "jobs/ending.h"
#include "os/digest.h"
#include "station/commands.h"

namespace station {

void ReportImage(RunReport* report, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (report == nullptr) return;
  report->image_name = name;
  report->image_size = bytes.size();
  report->image_sha256 = os::Sha256Hex(bytes);
}

std::string FamilyName(int32_t chip_type) {
  return family::LowerSettingsWord(chip_type);
}

diag::outcome::Note RunOutcome(const RunReport& report, int status) {
  using diag::outcome::Reason;
  const bool ended_well = report.result == "OK" || report.result == "SUCCESS";
  if (ended_well && status != kExitOk) {
    // The run noted which record it lost.
    diag::outcome::Note note = diag::outcome::Last();
    // A kRecordLost note that was already recorded is kept with its own detail; any other last
    // note is replaced by one naming the result.
    if (note.reason != Reason::kRecordLost) {
      note = {};
      note.reason = Reason::kRecordLost;
      note.detail = "the job ended " + report.result + " but one of its records was lost";
    }
    return note;
  }
  if (ended_well && !report.ok_detail.empty()) {
    diag::outcome::Note note;
    note.reason = Reason::kOk;
    note.detail = report.ok_detail;
    return note;
  }
  return jobs::JobEndingNote(report.result, ended_well, report.need_write, report.need_compare);
}

}  // namespace station
