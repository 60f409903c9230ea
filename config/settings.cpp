/*
 * Turns the settings into typed structures for the two faces, the factory page ([Setting]) and the
 * update dialog ([UserUpdate]). Every value goes through ReadSettingInt or ReadSettingText, so the
 * run's chosen file and overrides apply, and the keys are read in a fixed order. Command lists are
 * built per family from words the caller hands in and are indexed by chip type. A chip type
 * outside that range falls back to 0, and with no families at all a lookup gets one shared empty
 * list.
 */
#include "config/settings.h"

#include <string>

#include "config/profile.h"

namespace config {
namespace {

// Builds a key name before its index is appended: word "W", post, item "Adr_" gives
// "Eeprom_W_Postcmd_Adr_", and ReadCommandList then adds "3".
std::string Key(const char* family_word, bool post, const char* item) {
  return std::string("Eeprom_") + family_word + (post ? "_Postcmd_" : "_cmd_") + item;
}

// Both faces read the lists in this order.
FamilyCommandLists ReadFamilyLists(const char* section, FamilyWords words) {
  FamilyCommandLists lists;
  lists.pre.resize(words.size());
  lists.post.resize(words.size());
  // Runs i from size-1 down to 0 and skips the body when size is 0, with no unsigned underflow;
  // this keeps the header's highest-first read order.
  for (size_t i = words.size(); i-- > 0;) {
    lists.pre[i] = ReadCommandList(section, words[i], false);
    lists.post[i] = ReadCommandList(section, words[i], true);
  }
  return lists;
}

// With 3 families, 2 stays 2, while 3 and -1 both become 0.
int32_t ValidChipType(int32_t chip_type, size_t families) {
  return (chip_type < 0 || static_cast<size_t>(chip_type) >= families) ? 0 : chip_type;
}

const CommandList& ListOf(const std::vector<CommandList>& lists, int32_t chip_type) {
  static const CommandList kEmpty;
  // No families means empty vectors; the static empty list gives the caller a reference that stays
  // valid after return.
  if (lists.empty()) return kEmpty;
  return lists[ValidChipType(chip_type, lists.size())];
}

}  // namespace

CommandList ReadCommandList(const char* section, const char* family_word, bool post) {
  CommandList list;
  list.count = ReadSettingInt(section, Key(family_word, post, "Num").c_str(), 0);
  // The file defines entries 0 to 19 only; a larger count would run past the table.
  if (list.count > kCommandEntries) list.count = kCommandEntries;
  // All 20 pairs are read even when count is smaller; entries beyond count keep whatever the file
  // holds.
  for (int i = 0; i < kCommandEntries; ++i) {
    const std::string index = std::to_string(i);
    list.address[i] =
        ReadSettingInt(section, Key(family_word, post, "Adr_").append(index).c_str(), 0);
    list.value[i] =
        ReadSettingInt(section, Key(family_word, post, "Val_").append(index).c_str(), 0);
  }
  return list;
}

const CommandList& FamilyCommandLists::Pre(int32_t chip_type) const {
  return ListOf(pre, chip_type);
}

const CommandList& FamilyCommandLists::Post(int32_t chip_type) const {
  return ListOf(post, chip_type);
}

FactorySettings ReadFactorySettings(FamilyWords words) {
  const char* s = kSectionSetting;
  FactorySettings f;
  f.UseIniFilePath = ReadSettingInt(s, "UseIniFilePath", 0);
  f.NeedCompare = ReadSettingInt(s, "NeedCompare", 0);
  f.NeedWriteEEPROM = ReadSettingInt(s, "NeedWriteEEPROM", 0);
  f.UnlockProtect = ReadSettingInt(s, "UnlockProtect", 0);
  f.UnlockProtect_Addr = ReadSettingInt(s, "UnlockProtect_Addr", 0);
  f.UnlockProtect_Val = ReadSettingInt(s, "UnlockProtect_Val", 0);
  f.RecoverEEPROM = ReadSettingInt(s, "RecoverEEPROM", 0);
  f.lists = ReadFamilyLists(s, words);
  f.SkipSwitch = ReadSettingInt(s, "Skip_Compare_Bex_EEPROM_Section", 0);
  for (int k = 0; k < kSkipRanges; ++k) {
    const std::string index = std::to_string(k);
    f.skip[k].start = ReadSettingInt(s, ("Skip_Bex_Compared_Start_Adr_" + index).c_str(), 0);
    f.skip[k].count = ReadSettingInt(s, ("Skip_Bex_Compared_Skip_Num_" + index).c_str(), 0);
  }
  f.EraseEEPROM = ReadSettingInt(s, "EraseEEPROM", 0);
  f.CompareTimes = ReadSettingInt(s, "CompareTimes", 1);
  f.DelayTime = ReadSettingInt(s, "DelayTime", 0);
  f.PostDelayTime = ReadSettingInt(s, "PostDelayTime", 0);
  // The clamp runs after all reads, so the read order is unchanged; 0 or -5 becomes 1.
  if (f.CompareTimes < 1) f.CompareTimes = 1;
  f.ChipType = ValidChipType(ReadSettingInt(s, "ChipType", 0), words.size());
  // When UseIniFilePath is 0 the key is never read and the path stays empty.
  if (f.UseIniFilePath != 0) f.BinFilePath = ReadSettingText(s, "BinFilePath", "");
  return f;
}

UserUpdateSettings ReadUserUpdateSettings(FamilyWords words) {
  const char* s = kSectionUserUpdate;
  UserUpdateSettings u;
  u.NeedCompare = ReadSettingInt(s, "NeedCompare", 0);
  u.NeedWriteEEPROM = ReadSettingInt(s, "NeedWriteEEPROM", 0);
  u.lists = ReadFamilyLists(s, words);
  u.EraseEEPROM = ReadSettingInt(s, "EraseEEPROM", 0);
  u.CompareTimes = ReadSettingInt(s, "CompareTimes", 1);
  u.DelayTime = ReadSettingInt(s, "DelayTime", 0);
  u.PostDelayTime = ReadSettingInt(s, "PostDelayTime", 0);
  if (u.CompareTimes < 1) u.CompareTimes = 1;
  // The raw value is kept beside the clamped one: 7 with 3 families keeps 7 here and gives
  // ChipType 0.
  u.ChipTypeRead = ReadSettingInt(s, "ChipType", 0);
  u.ChipType = ValidChipType(u.ChipTypeRead, words.size());
  u.BinFilePath = ReadSettingText(s, "BinFilePath", "");
  return u;
}

}  // namespace config
