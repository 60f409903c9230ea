/*
 * Keeps the single most recent note for the process, a running count of notes, and the count at
 * which a camera-lost note was last made, all under one mutex. Steps read Count before they start
 * and pass it back: RecordUnlessCameraLost keeps a newer camera-lost note in place of a vaguer
 * one, and AmendAttempt adds attempt numbers only to a note made after that point. CameraFound
 * clears a camera-lost note once a binding succeeds, and Reset starts over.
 */
#include "diag/outcome.h"

#include <mutex>

namespace diag::outcome {
namespace {

std::mutex notes_mutex;
Note last_note;
uint64_t note_count = 0;
uint64_t camera_lost_at = 0;  // the count after the last note of a lost camera; 0: none

// Every reason is listed, so a new one must be sorted in here; the trailing return covers values
// outside the enum.
bool CameraLost(Reason reason) {
  switch (reason) {
    case Reason::kNoCamera:
    case Reason::kBind:
    case Reason::kNoControl:
      return true;
    case Reason::kNone:
    case Reason::kOk:
    case Reason::kNothingToDo:
    case Reason::kOtherCamera:
    case Reason::kFirmwareRead:
    case Reason::kFirmwareOld:
    case Reason::kImageOpen:
    case Reason::kImageSize:
    case Reason::kRegister:
    case Reason::kSignature:
    case Reason::kWrite:
    case Reason::kCompare:
    case Reason::kRead:
    case Reason::kRestartLost:
    case Reason::kSettings:
    case Reason::kCameraOpen:
    case Reason::kRecordLost:
    case Reason::kUnknown:
      return false;
  }
  return false;
}

// Callers hold notes_mutex. Every note bumps the count and a camera-lost note also marks it: notes
// 1 to 3 with the third being kBind leave camera_lost_at at 3.
void RecordLocked(Note note) {
  ++note_count;
  if (CameraLost(note.reason)) camera_lost_at = note_count;
  last_note = std::move(note);
}

}  // namespace

// These are the stable codes the session log writes; renaming one changes the log format.
const char* Code(Reason reason) {
  switch (reason) {
    case Reason::kNone:
      return "none";
    case Reason::kOk:
      return "ok";
    case Reason::kNothingToDo:
      return "nothing-to-do";
    case Reason::kNoCamera:
      return "no-camera";
    case Reason::kBind:
      return "bind";
    case Reason::kNoControl:
      return "no-control";
    case Reason::kOtherCamera:
      return "other-camera";
    case Reason::kFirmwareRead:
      return "firmware-read";
    case Reason::kFirmwareOld:
      return "firmware-old";
    case Reason::kImageOpen:
      return "image-open";
    case Reason::kImageSize:
      return "image-size";
    case Reason::kRegister:
      return "register";
    case Reason::kSignature:
      return "signature";
    case Reason::kWrite:
      return "write";
    case Reason::kCompare:
      return "compare";
    case Reason::kRead:
      return "read";
    case Reason::kRestartLost:
      return "restart-lost";
    case Reason::kSettings:
      return "settings";
    case Reason::kCameraOpen:
      return "camera-open";
    case Reason::kRecordLost:
      return "record-lost";
    case Reason::kUnknown:
      return "unknown";
  }
  return "unknown";
}

void Record(Note note) {
  std::lock_guard lock(notes_mutex);
  RecordLocked(std::move(note));
}

void Record(Reason reason, std::string detail, std::optional<uint32_t> address) {
  Note note;
  note.reason = reason;
  note.detail = std::move(detail);
  note.address = address;
  Record(std::move(note));
}

uint64_t Count() {
  std::lock_guard lock(notes_mutex);
  return note_count;
}

void RecordUnlessCameraLost(uint64_t since, const char* context, Note note) {
  std::lock_guard lock(notes_mutex);
  // Both tests are needed because a later note or CameraFound may have replaced the camera-lost
  // note. Example: since is 4 and kNoCamera was note 5, so a kCompare note here is dropped, the
  // kNoCamera detail gains "context: " in front, and the count becomes 6.
  if (camera_lost_at > since && CameraLost(last_note.reason)) {
    last_note.detail = std::string(context) + ": " + last_note.detail;
    ++note_count;
    camera_lost_at = note_count;
    return;
  }
  RecordLocked(std::move(note));
}

void CameraFound() {
  std::lock_guard lock(notes_mutex);
  // Only a camera-lost note is cleared; the count still rises so a step that saved Count sees a
  // change, while camera_lost_at stays and the last-reason test above covers it.
  if (CameraLost(last_note.reason)) {
    last_note = Note{};
    ++note_count;
  }
}

void AmendAttempt(uint64_t since, int32_t attempt, int32_t attempts) {
  std::lock_guard lock(notes_mutex);
  // Nothing noted since `since`, or the last note was cleared by CameraFound or Reset: there is
  // nothing to amend.
  if (note_count <= since || last_note.reason == Reason::kNone) return;
  last_note.attempt = attempt;
  last_note.attempts = attempts;
}

Note Last() {
  std::lock_guard lock(notes_mutex);
  return last_note;
}

void Reset() {
  std::lock_guard lock(notes_mutex);
  last_note = Note{};
  note_count = 0;
  camera_lost_at = 0;
}

std::string DetailLine(const Note& note) {
  std::string line = note.detail;
  // Both parts must be present: attempt 2 of attempts 3 gives "detail (attempt 2 of 3)".
  if (note.attempt && note.attempts) {
    line += " (attempt " + std::to_string(*note.attempt) + " of " + std::to_string(*note.attempts) +
            ")";
  }
  return line;
}

}  // namespace diag::outcome
