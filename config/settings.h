// Typed reads of the settings file: command lists, skip ranges and the keys of both sections.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace config {

inline constexpr char kSectionSetting[] = "Setting";
inline constexpr char kSectionUserUpdate[] = "UserUpdate";
// Where the station and the desktop program record each job (results/store.h).
inline constexpr char kSectionResults[] = "Results";

inline constexpr int kCommandEntries = 20;
// An entry whose whole 32-bit address equals this value is a pause of value x 10 ms.
inline constexpr int32_t kPauseAddress = 0xFFFF;

// A register command list: count, then 20 addresses and 20 values, all signed 32-bit.
struct CommandList {
  int32_t count = 0;
  std::array<int32_t, kCommandEntries> address{};
  std::array<int32_t, kCommandEntries> value{};
};

struct SkipRange {
  int32_t start = 0;
  int32_t count = 0;
};
inline constexpr int kSkipRanges = 5;

// Reads one list: "Eeprom_<Family>_cmd_Num" / "_Adr_i" / "_Val_i" (post: "_Postcmd_").
// All 20 pairs are read whatever the count says; a count above 20 is cut to 20.
CommandList ReadCommandList(const char* section, const char* family_word, bool post);

// The families' words in the settings keys, indexed by chip type. The settings know no family
// of their own: the family table hands its words in.
using FamilyWords = std::span<const char* const>;

// The pre-write and post-write lists of every family, indexed by chip type. A chip type outside
// the families gives the lists of chip type 0.
struct FamilyCommandLists {
  std::vector<CommandList> pre, post;
  const CommandList& Pre(int32_t chip_type) const;
  const CommandList& Post(int32_t chip_type) const;
};

// Section "Setting" as the factory page reads it when it opens, in that order.
struct FactorySettings {
  int32_t UseIniFilePath = 0;
  int32_t NeedCompare = 0;
  int32_t NeedWriteEEPROM = 0;
  int32_t UnlockProtect = 0;
  int32_t UnlockProtect_Addr = 0;
  int32_t UnlockProtect_Val = 0;
  int32_t RecoverEEPROM = 0;
  FamilyCommandLists lists;
  int32_t SkipSwitch = 0;  // "Skip_Compare_Bex_EEPROM_Section"
  std::array<SkipRange, kSkipRanges> skip{};
  int32_t EraseEEPROM = 0;
  int32_t CompareTimes = 1;  // raised to 1 when below 1
  int32_t DelayTime = 0;
  int32_t PostDelayTime = 0;
  int32_t ChipType = 0;     // outside the families becomes 0
  std::string BinFilePath;  // read only when UseIniFilePath is not 0
};
// The lists are read family by family from the highest chip type down, pre before post.
FactorySettings ReadFactorySettings(FamilyWords words);

// Section "UserUpdate" as the update dialog's start sequence reads it, in that order.
struct UserUpdateSettings {
  int32_t NeedCompare = 0;
  int32_t NeedWriteEEPROM = 0;
  FamilyCommandLists lists;
  int32_t EraseEEPROM = 0;
  int32_t CompareTimes = 1;  // raised to 1 when below 1
  int32_t DelayTime = 0;
  int32_t PostDelayTime = 0;
  int32_t ChipTypeRead = 0;  // as read, for the trace
  int32_t ChipType = 0;      // outside the families becomes 0
  std::string BinFilePath;
};
UserUpdateSettings ReadUserUpdateSettings(FamilyWords words);

// Default texts of the VID/PID keys.
inline constexpr char kDefaultVidPid[] = "VID_5A1E&PID_D172";
inline constexpr char kDefaultRestartVidPid[] = "VID_5A1E&PID_7D20";

}  // namespace config
