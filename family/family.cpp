/*
 * Lookups over the kFamilies table: by chip type through direct indexing, and by station word
 * through a linear scan. The settings-word array is built from the table at compile time. The
 * static_assert ties each row's position to its enum value, so a reordered table fails to build
 * instead of indexing the wrong family.
 */
#include "family/family.h"

namespace family {
namespace {

constexpr std::array<const char*, kFamilyCount> MakeSettingsWords() {
  std::array<const char*, kFamilyCount> words{};
  for (int i = 0; i < kFamilyCount; ++i) words[i] = kFamilies[i].settings_word;
  return words;
}
constexpr std::array<const char*, kFamilyCount> kSettingsWords = MakeSettingsWords();

// FindFamily and Info index the table by chip type.
constexpr bool RowsSitAtTheirChipType() {
  for (int i = 0; i < kFamilyCount; ++i) {
    if (static_cast<int>(kFamilies[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsSitAtTheirChipType());

}  // namespace

const FamilyInfo* FindFamily(int32_t chip_type) {
  // Chip types outside 0..kFamilyCount-1, such as -1 or 3, give nullptr.
  if (chip_type < 0 || chip_type >= kFamilyCount) return nullptr;
  return &kFamilies[chip_type];
}

const FamilyInfo* FindStationWord(std::string_view word) {
  for (const FamilyInfo& info : kFamilies) {
    for (const char* own : info.station_words) {
      // Empty second slots are skipped, and the match is exact and case-sensitive: "bex" and "dov"
      // both find Bex, "Bex" finds nothing.
      if (own != nullptr && word == own) return &info;
    }
  }
  return nullptr;
}

std::span<const char* const> SettingsWords() {
  return kSettingsWords;
}

std::vector<std::string> StationWords() {
  std::vector<std::string> words;
  for (const FamilyInfo& info : kFamilies) {
    for (const char* word : info.station_words) {
      if (word != nullptr) words.emplace_back(word);
    }
  }
  return words;
}

std::string LowerSettingsWord(int32_t chip_type) {
  const FamilyInfo* info = FindFamily(chip_type);
  // An unknown chip type yields the empty string rather than a null dereference.
  if (info == nullptr) return "";
  std::string name = info->settings_word;
  // Only ASCII A to Z are lowered; other bytes pass through unchanged.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace family
