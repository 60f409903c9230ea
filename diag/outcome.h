// Why a job ended as it did. The step that ends a job notes the reason here, with what it knows
// (address, expected and found bytes, attempt, result code); the program that ran the job reads
// it once the job is over and shows it (the station's "reason:" line, the session log's
// `outcome` event, the desktop program's trace). Noting a reason sends nothing and shows
// nothing: what a job sends and says stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace diag::outcome {

// The stable codes, as docs/station.md lists them.
enum class Reason {
  kNone,          // nothing noted
  kOk,            // "ok"
  kNothingToDo,   // "nothing-to-do": neither written nor compared, only the command lists ran
  kNoCamera,      // "no-camera": no video device matched
  kBind,          // "bind": the matching device could not be bound
  kNoControl,     // "no-control": the bound camera offers no control interface
  kOtherCamera,   // "other-camera": a camera answered, but not the one the settings ask for
  kFirmwareRead,  // "firmware-read"
  kFirmwareOld,   // "firmware-old"
  kImageOpen,     // "image-open": no image given, or it cannot be opened or read
  kImageSize,     // "image-size": empty, or too long for the memory
  kRegister,      // "register": a register the job needs was refused or could not be read
  kSignature,     // "signature": the EEPROM signature did not read back, or was not written
  kWrite,         // "write": the memory refused a page, a block or a bank
  kCompare,       // "compare": the memory differs from the image, or could not be read back
  kRead,          // "read": reading the memory back into a file failed (`read`)
  kRestartLost,   // "restart-lost": the camera did not come back after its restart
  kSettings,      // "settings": the settings file or an option cannot be used
  kCameraOpen,    // "camera-open": the camera choice could not be opened
  kRecordLost,    // "record-lost": the job ended OK but one of its records was lost
  kUnknown,       // "unknown": the job ended without saying why (a fault of this tool)
};

// The code written in the session log and the documentation.
const char* Code(Reason reason);

struct Note {
  Reason reason = Reason::kNone;
  std::string detail;  // one line for people
  std::optional<uint32_t> address;
  std::optional<std::string> expected;  // bytes
  std::optional<std::string> found;     // bytes
  std::optional<int32_t> attempt;
  std::optional<int32_t> attempts;
  std::optional<int32_t> hr;  // result code of the request that failed
};

// Notes why the job is about to fail; a later note replaces it.
void Record(Note note);
void Record(Reason reason, std::string detail, std::optional<uint32_t> address = std::nullopt);
// How many notes were recorded so far: a step remembers it before it starts, to see whether
// what it called noted something more basic on the way.
uint64_t Count();
// Notes `note` unless the camera itself went missing since `since` (no camera, no binding, no
// control interface): that note stays, being the better answer, with `context` put before it.
void RecordUnlessCameraLost(uint64_t since, const char* context, Note note);
// A binding succeeded: a note that the camera was missing no longer says why a job ends.
void CameraFound();
// Puts the attempt into the last note when it was recorded after `since` (the verification
// loops know the attempt, the step that failed does not).
void AmendAttempt(uint64_t since, int32_t attempt, int32_t attempts);
// The last note (reason kNone when there is none).
Note Last();
// Forgets every note (each run starts with none; tests, process::ResetProcessState).
void Reset();

// The one line a person reads: the detail, with the attempt when there was more than one way.
std::string DetailLine(const Note& note);

}  // namespace diag::outcome
