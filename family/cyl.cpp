/*
 * Register sequences of the Cyl family: reading the restart request, restarting and rebinding the
 * camera, and preparing the flash before a write or compare. RestartAndRebind writes three
 * registers, releases the camera and waits kRestartSettleMs. It then tries up to kRebindTries
 * bindings with kRebindPauseMs between them, posting a status line whenever the total wait crosses
 * a kStatusEveryMs step. Both flash set-ups send the flash kind taken from
 * camera::FlashIdentification; only the write set-up detects the vendor first.
 */
#include "family/cyl.h"

#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/failure_note.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/clock.h"
#include "diag/notes.h"
#include "diag/stage.h"

namespace family::cyl {
namespace {

uint8_t FlashKind() {
  return static_cast<uint8_t>(camera::FlashIdentification.FlashIsSst);
}

}  // namespace

int ReadRestartRequest(bool* restart) {
  uint16_t status = 0;
  if (!camera::ReadRegister(kStatusRegister, &status)) {
    camera::NoteFailure(diag::outcome::Reason::kRegister,
                        "the restart status (register 0xb007) could not be read");
    return 0;
  }
  // Only the low nibble counts: a status of 0x30 gives false, 0x02 gives true, and a null pointer
  // just drops the answer.
  if (restart != nullptr) *restart = (status & 0x0F) != 0;
  return 1;
}

int RestartAndRebind(const char* section, int32_t check_vidpid, PauseAfterLastTry pause) {
  diag::stage::Enter(diag::stage::Stage::kRestarting);
  camera::WriteRegister(0xB000, 0x00);
  camera::WriteRegister(0xB001, 0xDF);
  camera::WriteRegister(0xB005, 0x80);
  camera::ReleaseCamera();
  const std::string match =
      config::ReadSettingText(section, "DEFAULT_VIDPID", config::kDefaultRestartVidPid);
  // Example: kYes gives 120 pauses and at most 3000 + 120 * 1000 = 123000 ms; kNo gives 119 pauses
  // and 122000 ms.
  const int pauses = pause == PauseAfterLastTry::kYes ? kRebindTries : kRebindTries - 1;
  const int most_ms = kRestartSettleMs + pauses * kRebindPauseMs;
  int waited_ms = 0;
  // A person at the station sees the wait go on rather than a station that seems stuck.
  const auto wait = [&](int ms) {
    diag::Sleep(ms);
    // A line is posted only when the total passes a multiple of kStatusEveryMs: the 3000 ms settle
    // posts nothing, 4000 ms nothing, and reaching 5000 ms posts "5 s of at most 123 s".
    const int before = waited_ms / kStatusEveryMs;
    waited_ms += ms;
    if (waited_ms / kStatusEveryMs > before) {
      diag::Status("waiting for the camera to come back: " + std::to_string(waited_ms / 1000) +
                   " s of at most " + std::to_string(most_ms / 1000) + " s");
    }
  };
  wait(kRestartSettleMs);
  for (int attempt = 0; attempt < kRebindTries; ++attempt) {
    const int bound =
        check_vidpid != 0 ? camera::BindCameraByPath(match.c_str()) : camera::BindCamera();
    if (bound) return 1;
    if (attempt + 1 < kRebindTries || pause == PauseAfterLastTry::kYes) wait(kRebindPauseMs);
  }
  const diag::outcome::Note last = diag::outcome::Last();
  // The seconds are the planned maximum, not the time actually waited.
  const int waited_s = most_ms / 1000;
  std::string detail = "the camera did not come back after its restart (" +
                       std::to_string(kRebindTries) + " tries in " + std::to_string(waited_s) +
                       " s)";
  // The last binding's own words say what was looked for.
  if (last.reason == diag::outcome::Reason::kNoCamera) detail += ": " + last.detail;
  diag::outcome::Record(diag::outcome::Reason::kRestartLost, detail);
  return 0;
}

void SetUpFlashForWrite() {
  camera::DetectFlashVendor();
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashSetupLength);
  camera::SendFlashSetup();
  // The kind and the length go out again after the set-up transfer, this time with the block
  // transfer length.
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
}

void SetUpFlashForCompare() {
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
}

}  // namespace family::cyl
