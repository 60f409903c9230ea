// The system's own texts: message-box captions and texts, defined once.
#pragma once

#include <cstdint>

namespace diag {

// Every caption and text here reaches the message-box sink and the session log's message event
// exactly as written, spacing included, so any change shows in every box and every recording.
inline constexpr char kCaptionError[] = "ERROR";
inline constexpr char kCaptionSuccess[] = "SUCCESS";

inline constexpr uint32_t kStyleError = 0x10;    // stop icon, one OK button
inline constexpr uint32_t kStyleSuccess = 0x00;  // plain OK button

inline constexpr char kTextNoControl[] = "Can not get pIKsControl !";
inline constexpr char kTextBufferTooSmall[] = "Buffer Size is too small !";
inline constexpr char kTextCanNotFindDevice[] = "Can not find device !";
inline constexpr char kTextWriteEepromFailed[] = "Write EEPROM failed !";
inline constexpr char kTextUpdateFlashFailed[] = "Update Flash failed !";
inline constexpr char kTextReadFirmwareFailed[] = "Read Firmware version failed !";
inline constexpr char kTextFirmwareTooOld[] = "Firmware version is too old !";
inline constexpr char kTextWriteEepromSuccess[] = "Write EEPROM succesful !";
inline constexpr char kTextUpdateFlashSuccess[] = "Update Flash succesful !";
inline constexpr char kTextCanNotOpenBin[] = "Can not open Bin file !";
inline constexpr char kTextCanNotGetSize[] = "Can not get the file size !";
inline constexpr char kTextCanNotRepoint[] = "Can not repoint to beginning of file !";
inline constexpr char kTextOpenLogFailed[] = "Open log file failed !";

// Ends in a bare LF; LogResult stores it as CR LF, so a record made from this text ends in a
// space, CR and LF.
inline constexpr char kLogCompareFailed[] = "Compare failed ! \n";

// The leading spaces of this and the next text are part of what is shown.
inline constexpr char kSheetCaption[] = " R/W & Compare EEPROM Tool V1.17";
inline constexpr char kNoDeviceSuffix[] = "     ERROR : No Device !";

}  // namespace diag
