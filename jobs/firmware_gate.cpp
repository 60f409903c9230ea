/*
 * Reads the camera's firmware version and, when asked to, traces it beside the limit. A failed
 * read and a version below camera::kLowestFirmwareVersion each record a note, show an error box
 * and return 0. Only a version that was read and reaches the limit returns 1. The read-failure
 * note goes through RecordUnlessCameraLost with the note count taken before the read.
 */
#include "jobs/firmware_gate.h"

#include "camera/commands.h"
#include "camera/failure_note.h"
#include "diag/message_box.h"
#include "diag/outcome.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace jobs {

namespace {

std::string VersionText(uint32_t version) {
  // Two decimal digits per part: 70528 becomes 70528 / 10000 = 7, 705 % 100 = 5 and 28, so
  // "7.5.28".
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

}  // namespace

int PassFirmwareGate(GateTrace trace) {
  uint32_t version = 0;
  const uint64_t mark = diag::outcome::Count();
  if (!camera::ReadFirmwareVersion(&version)) {
    // Each read binds the camera on its own: a camera that is not there is the better answer.
    diag::outcome::RecordUnlessCameraLost(
        mark, "reading the firmware version",
        camera::FailureNote(diag::outcome::Reason::kFirmwareRead,
                            "the firmware version could not be read"));
    diag::MessageBoxA(diag::kTextReadFirmwareFailed, diag::kCaptionError, diag::kStyleError);
    return 0;
  }
  switch (trace) {
    case GateTrace::kVersions:
      // The unsigned values are traced as int for the %d format.
      diag::Trace("Device_FW_Ver = %d", static_cast<int>(version));
      diag::Trace("Lim_FW_Ver = %d", static_cast<int>(camera::kLowestFirmwareVersion));
      break;
    case GateTrace::kSilent:
      break;
  }
  // An unsigned comparison: 70527 fails and 70528 passes.
  if (version < camera::kLowestFirmwareVersion) {
    diag::outcome::Record(diag::outcome::Reason::kFirmwareOld,
                          "the camera's firmware " + VersionText(version) + " is older than " +
                              VersionText(camera::kLowestFirmwareVersion));
    diag::MessageBoxA(diag::kTextFirmwareTooOld, diag::kCaptionError, diag::kStyleError);
    return 0;
  }
  return 1;
}

}  // namespace jobs
