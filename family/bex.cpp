/*
 * Two register writes announce page transfers, the length first and then the mode. Each refusal
 * records its own register note and returns at once, so a call leaves at most one note.
 */
#include "family/bex.h"

#include "camera/commands.h"
#include "camera/failure_note.h"

namespace family::bex {

int AnnouncePageTransfers() {
  if (!camera::WriteRegister(kPageLengthRegister, kPageTransferLength)) {
    camera::NoteFailure(diag::outcome::Reason::kRegister,
                        "the page transfer length (register 0x810f) was refused");
    return 0;
  }
  if (!camera::WriteRegister(kPageModeRegister, kPageMode)) {
    camera::NoteFailure(diag::outcome::Reason::kRegister,
                        "the page mode (register 0x810e) was refused");
    return 0;
  }
  return 1;
}

}  // namespace family::bex
