/*
 * Reports how a desktop job ended. The reason line goes to the trace and to the notes, and, when
 * [Results] Store asks for it, one row describing the job is recorded. StartJobFacts must run
 * before the job starts: it captures the start time and the camera's request count, so that the
 * row counts only the job's own requests. ReportJobRefused reports the last outcome only when it
 * carries a reason.
 */
#include "desktop/job_report.h"

#include "camera/transport.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/notes.h"
#include "diag/outcome.h"
#include "diag/trace.h"
#include "family/family.h"
#include "jobs/ending.h"
#include "results/job_facts.h"
#include "results/recorder.h"

namespace desktop {
namespace {

void Report(const diag::outcome::Note& note) {
  const std::string line = "reason: " + diag::outcome::DetailLine(note);
  diag::Trace("%s", line.c_str());
  diag::Note(line);
}

// The row of a job that has ended, when the settings ask for one. The desktop program has no
// exit status to fail: what went wrong is said where the reason line goes.
void Record(const JobFacts& facts, const std::string& result, const diag::outcome::Note& note) {
  const std::string text = config::ReadSettingText(config::kSectionResults, "Store", "");
  // An empty or absent Store key means no record is wanted, and nothing is noted.
  if (text.empty()) return;
  results::StoreChoice choice;
  std::string error;
  if (!results::ParseStoreChoice(text, &choice, &error)) {
    diag::Note("the job's record was not stored: [Results] Store=: " + error);
    return;
  }
  if (choice.kind == results::StoreChoice::Kind::kNone) return;
  results::JobRecord row;
  results::NoteStation(&row, EEPROM_TOOL_VERSION);
  results::NoteCamera(&row);
  // Subtracting the count taken in StartJobFacts leaves only the requests sent since: 140 less 100
  // gives 40.
  row.requests -= facts.requests_before;
  row.started_at = results::UtcText(facts.started);
  row.ended_at = results::UtcText(std::chrono::system_clock::now());
  row.command = facts.command;
  row.family = family::LowerSettingsWord(facts.chip_type);
  row.image_name = facts.image_name;
  row.image_size = facts.image_size;
  row.image_sha256 = facts.image_sha256;
  results::NoteOutcome(&row, result, note);
  const results::RecordResult kept = results::RecordJob(choice, row);
  // The notices go to the notes, since the desktop program has no exit status to carry them.
  for (const results::RecordNotice& notice : results::RecordNotices(kept)) diag::Note(notice.text);
}

}  // namespace

JobFacts StartJobFacts(const std::string& command, int32_t chip_type, const std::string& image_name,
                       std::optional<uint64_t> image_size, const std::string& image_sha256) {
  JobFacts facts;
  facts.command = command;
  facts.chip_type = chip_type;
  facts.image_name = image_name;
  facts.image_size = image_size;
  facts.image_sha256 = image_sha256;
  facts.started = std::chrono::system_clock::now();
  facts.requests_before = camera::RequestsSent();
  return facts;
}

void ReportJobEnd(const std::string& result, bool ended_well, int32_t need_write,
                  int32_t need_compare, const JobFacts* facts) {
  const diag::outcome::Note note =
      jobs::JobEndingNote(result, ended_well, need_write, need_compare);
  Report(note);
  // Without facts only the reason line is given and no row is recorded.
  if (facts != nullptr) Record(*facts, result, note);
}

void ReportJobRefused() {
  const diag::outcome::Note note = diag::outcome::Last();
  if (note.reason != diag::outcome::Reason::kNone) Report(note);
}

}  // namespace desktop
