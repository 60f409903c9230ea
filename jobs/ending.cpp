/*
 * Builds the note a finished job reports: on success from the two switches, otherwise from the
 * last recorded note. That note is replaced by an unknown one when it does not describe a failure.
 */
#include "jobs/ending.h"

namespace jobs {

diag::outcome::Note JobEndingNote(const std::string& result, bool ended_well, int32_t need_write,
                                  int32_t need_compare) {
  using diag::outcome::Reason;
  diag::outcome::Note note;
  if (ended_well) {
    if (need_write == 0 && need_compare == 0) {
      note.reason = Reason::kNothingToDo;
      note.detail = "NeedWriteEEPROM and NeedCompare are both 0: only the command lists ran";
    } else {
      note.reason = Reason::kOk;
      // With need_write 0 and need_compare 1 only a compare ran, so the detail is "verified".
      note.detail = need_write == 0     ? "verified"
                    : need_compare == 0 ? "written, not verified (NeedCompare is 0)"
                                        : "written and verified";
    }
    return note;
  }
  note = diag::outcome::Last();
  // A leftover none, ok or nothing-to-do note cannot explain a failure, so it is not passed on.
  if (note.reason == Reason::kNone || note.reason == Reason::kOk ||
      note.reason == Reason::kNothingToDo) {
    note = {};
    note.reason = Reason::kUnknown;
    note.detail = "the job ended " + result + " without saying why";
  }
  return note;
}

}  // namespace jobs
