/*
 * Builds a failure note from a reason, detail and optional address, appending the transport's last
 * request failure and its result code when one is recorded; NoteFailure records that note.
 */
#include "camera/failure_note.h"

#include <cstdio>

#include "camera/transport.h"

namespace camera {

namespace outcome = diag::outcome;

void NoteFailure(outcome::Reason reason, const std::string& detail,
                 std::optional<uint32_t> address) {
  outcome::Record(FailureNote(reason, detail, address));
}

outcome::Note FailureNote(outcome::Reason reason, const std::string& detail,
                          std::optional<uint32_t> address) {
  outcome::Note note;
  note.reason = reason;
  note.detail = detail;
  note.address = address;
  const camera::RequestFailure failure = camera::LastRequestFailure();
  if (failure.what != nullptr) {
    note.detail += std::string(": ") + failure.what;
    // With a zero hr only the text is appended and note.hr stays unset.
    if (failure.hr != 0) {
      // " (hr 0x8007001f)" is 16 characters plus the terminator, well within 24.
      char hr[24];
      std::snprintf(hr, sizeof(hr), " (hr 0x%08x)", static_cast<uint32_t>(failure.hr));
      note.detail += hr;
      note.hr = failure.hr;
    }
  }
  return note;
}

}  // namespace camera
