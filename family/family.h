// The chip families the tool programs, as data: what tells them apart outside their own
// register sequences (those live in arn.h, bex.h and cyl.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace family {

// The value of the "ChipType" settings key and of the page's radio group.
enum class ChipFamily : int32_t { Arn = 0, Bex = 1, Cyl = 2 };

enum class MemoryKind { kSerialEeprom, kSpiFlash };

// Image sizes a family's jobs accept, in bytes.
struct ImageLimits {
  uint32_t min = 0;
  uint32_t max = 0;
};
// The EEPROM's addresses are 16 bits: a longer image would wrap over the start of the memory;
// image bytes 0 and 1 carry the signature, so an image needs both.
inline constexpr ImageLimits kSerialEepromLimits{2, 65536};
// Two 64 KiB banks.
inline constexpr ImageLimits kSpiFlashLimits{0, 131072};

struct FamilyInfo {
  ChipFamily id;
  // The family's word in the settings keys: "Eeprom_<word>_cmd_Num" and so on.
  const char* settings_word;
  // What the station's --family accepts, in the order its help lists them.
  std::array<const char*, 2> station_words;
  // The factory page's radio button: its object name in the page's form and its label.
  const char* radio_name;
  const char* radio_label;
  // The camera's firmware must be at least camera::kLowestFirmwareVersion before a job starts.
  bool firmware_gate;
  // The factory compare may excuse differences inside the "Skip_Bex_..." ranges.
  bool skip_ranges;
  MemoryKind memory;
  ImageLimits image;
};

inline constexpr int kFamilyCount = 3;

// Indexed by chip type.
inline constexpr std::array<FamilyInfo, kFamilyCount> kFamilies{{
    {ChipFamily::Arn,
     "Arn",
     {"arn", nullptr},
     "IDC_1036",
     "Arn",
     true,
     false,
     MemoryKind::kSerialEeprom,
     kSerialEepromLimits},
    {ChipFamily::Bex,
     "Bex",
     {"dov", "bex"},
     "IDC_1037",
     "Dov",
     false,
     true,
     MemoryKind::kSerialEeprom,
     kSerialEepromLimits},
    {ChipFamily::Cyl,
     "Cyl",
     {"cyl", nullptr},
     "IDC_1022",
     "Cyl",
     false,
     false,
     MemoryKind::kSpiFlash,
     kSpiFlashLimits},
}};

// The family of a chip type, or nullptr outside the table.
const FamilyInfo* FindFamily(int32_t chip_type);
// The family a station word names, or nullptr.
const FamilyInfo* FindStationWord(std::string_view word);
inline int32_t ChipType(ChipFamily id) {
  return static_cast<int32_t>(id);
}

// The settings words in chip-type order, as the settings reader takes them.
std::span<const char* const> SettingsWords();
// Every station word, family by family in chip-type order.
std::vector<std::string> StationWords();
// The family's settings word in lower case ("arn", "bex", "cyl"), as summaries and records name
// it; "" outside the table.
std::string LowerSettingsWord(int32_t chip_type);

}  // namespace family
