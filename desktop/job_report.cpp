#include "desktop/job_report.h"

#include "diag/notes.h"
#include "diag/outcome.h"
#include "diag/trace.h"
#include "jobs/ending.h"

namespace desktop {
namespace {

void Report(const diag::outcome::Note& note) {
  const std::string line = "reason: " + diag::outcome::DetailLine(note);
  diag::Trace("%s", line.c_str());
  diag::Note(line);
}

}  // namespace

void ReportJobEnd(const std::string& result, bool ended_well, int32_t need_write,
                  int32_t need_compare) {
  Report(jobs::JobEndingNote(result, ended_well, need_write, need_compare));
}

void ReportJobRefused() {
  const diag::outcome::Note note = diag::outcome::Last();
  if (note.reason != diag::outcome::Reason::kNone) Report(note);
}

}  // namespace desktop
