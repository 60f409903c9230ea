/*
 * One register write announces the page transfer length; a refusal leaves a register note and
 * gives 0, acceptance gives 1.
 */
#include "family/arn.h"

#include "camera/commands.h"
#include "camera/failure_note.h"

namespace family::arn {

int AnnouncePageTransfers() {
  if (camera::WriteRegister(kPageLengthRegister, kPageTransferLength)) return 1;
  camera::NoteFailure(diag::outcome::Reason::kRegister,
                      "the page transfer length (register 0x811e) was refused");
  return 0;
}

}  // namespace family::arn
