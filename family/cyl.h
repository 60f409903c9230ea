// Family Cyl: an SPI flash in 64 KiB banks behind a controller that may ask to be restarted
// before it is programmed.
#pragma once

#include <cstdint>

namespace family::cyl {

// Its low nibble is not 0 while the controller wants a restart.
inline constexpr uint16_t kStatusRegister = 0xB007;
inline constexpr int kRestartSettleMs = 3000;
inline constexpr int kRebindTries = 120;
inline constexpr int kRebindPauseMs = 1000;
// How often the wait says how far it has come (diag::Status).
inline constexpr int kStatusEveryMs = 5000;
inline constexpr uint8_t kFlashSetupLength = 0x05;
inline constexpr uint8_t kFlashTransferLength = 0x24;

// Reads the status register on the bound camera; *restart tells whether it asks for a
// restart. 0 when the read failed.
int ReadRestartRequest(bool* restart);

// The factory page pauses after its last rebind try as after every other; the user update
// stops right after it.
enum class PauseAfterLastTry { kYes, kNo };

// Asks the camera to restart, lets it go, and binds it again under the identity it comes back
// with: the "DEFAULT_VIDPID" text of `section` when `check_vidpid` is not 0, else the default
// search. 1 once bound; 0 after the last of the tries.
int RestartAndRebind(const char* section, int32_t check_vidpid, PauseAfterLastTry pause);

// Before a write: the flash maker, then the flash kind and the set-up transfer, then the
// kind and the block transfer length. No answer is looked at: a compare sees what a failed
// set-up spoiled, and a job without one goes by the block writes' own answers.
void SetUpFlashForWrite();
// Before a compare: the flash kind (0 when no job of the run detected it) and the block
// transfer length, answers not looked at.
void SetUpFlashForCompare();

}  // namespace family::cyl
