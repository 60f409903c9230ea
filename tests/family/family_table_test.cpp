/*
 * Pins the family table to the words that settings files, station scripts and the page's form
 * already use. Each row must sit at its chip-type index with fixed words and flags, and words must
 * be unique. Image size limits must match the memory kind, lookups outside the table must give
 * null, and both word lists must come out in chip-type order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "family/family.h"

namespace family {
namespace {

using ::testing::ElementsAre;

// What the settings files, the station's scripts and the page's form already hold: these
// words and names must not change under them.
struct Expected {
  ChipFamily id;
  const char* settings_word;
  const char* radio_name;
  const char* radio_label;
  bool firmware_gate;
  bool skip_ranges;
  MemoryKind memory;
};
// Row i is chip type i. Bex's radio carries the label Dov, and among these three rows only Arn has
// the firmware gate and only Bex has skip ranges.
constexpr Expected kExpected[] = {
    {ChipFamily::Arn, "Arn", "IDC_1036", "Arn", true, false, MemoryKind::kSerialEeprom},
    {ChipFamily::Bex, "Bex", "IDC_1037", "Dov", false, true, MemoryKind::kSerialEeprom},
    {ChipFamily::Cyl, "Cyl", "IDC_1022", "Cyl", false, false, MemoryKind::kSpiFlash},
};

TEST(FamilyTable, EachRowSitsAtItsChipTypeWithTheWordsFilesAndFormsHold) {
  ASSERT_EQ(std::size(kExpected), kFamilies.size());
  for (size_t i = 0; i < kFamilies.size(); ++i) {
    const FamilyInfo& row = kFamilies[i];
    const Expected& want = kExpected[i];
    SCOPED_TRACE(want.settings_word);
    // ChipType of a row's id must equal its index, and FindFamily must return that very row, not
    // an equal one.
    EXPECT_EQ(ChipType(row.id), static_cast<int32_t>(i));
    EXPECT_EQ(row.id, want.id);
    EXPECT_STREQ(row.settings_word, want.settings_word);
    EXPECT_STREQ(row.radio_name, want.radio_name);
    EXPECT_STREQ(row.radio_label, want.radio_label);
    EXPECT_EQ(row.firmware_gate, want.firmware_gate);
    EXPECT_EQ(row.skip_ranges, want.skip_ranges);
    EXPECT_EQ(row.memory, want.memory);
    EXPECT_EQ(FindFamily(ChipType(row.id)), &row);
  }
}

TEST(FamilyTable, WordsAndNamesAreUniqueAcrossFamilies) {
  std::set<std::string> settings_words, station_words, radio_names;
  for (const FamilyInfo& row : kFamilies) {
    EXPECT_TRUE(settings_words.insert(row.settings_word).second) << row.settings_word;
    EXPECT_TRUE(radio_names.insert(row.radio_name).second) << row.radio_name;
    // A row may have several station words, with null entries skipped, but its first must be
    // present. All of them must be lower-case a to z, since FindStationWord matches exactly.
    ASSERT_NE(row.station_words[0], nullptr) << row.settings_word;
    for (const char* word : row.station_words) {
      if (word == nullptr) continue;
      EXPECT_TRUE(station_words.insert(word).second) << word;
      for (const char* c = word; *c != '\0'; ++c) EXPECT_TRUE(*c >= 'a' && *c <= 'z') << word;
    }
  }
}

TEST(FamilyTable, ImageLimitsFitTheMemoryKind) {
  for (const FamilyInfo& row : kFamilies) {
    SCOPED_TRACE(row.settings_word);
    EXPECT_LE(row.image.min, row.image.max);
    // There is no default, so a new MemoryKind gets no size check here until a case is written for
    // it.
    switch (row.memory) {
      case MemoryKind::kSerialEeprom:
        // 16-bit addresses, and the two signature bytes at the start.
        EXPECT_EQ(row.image.max, 65536u);
        EXPECT_EQ(row.image.min, 2u);
        break;
      case MemoryKind::kSpiFlash:
        // Whole 64 KiB banks.
        EXPECT_EQ(row.image.max, 131072u);
        EXPECT_EQ(row.image.max % 65536u, 0u);
        break;
    }
  }
}

TEST(FamilyTable, LookupsGiveNothingOutsideTheTable) {
  // Out-of-range chip types, including both int32 extremes, must give null.
  for (int32_t chip_type : {-1, 3, 255, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(FindFamily(chip_type), nullptr) << chip_type;
  }
  const struct {
    const char* word;
    const FamilyInfo* family;
  } cases[] = {
      {"arn", &kFamilies[0]}, {"dov", &kFamilies[1]}, {"bex", &kFamilies[1]},
      {"cyl", &kFamilies[2]}, {"Arn", nullptr},       {"ARN", nullptr},
      {"", nullptr},          {"arn ", nullptr},      {"dax", nullptr},
  };
  // Both dov and bex find row 1. Capitals, a trailing space and unknown words find nothing.
  for (const auto& c : cases) EXPECT_EQ(FindStationWord(c.word), c.family) << '"' << c.word << '"';
}

TEST(FamilyTable, ListsForTheSettingsReaderAndTheStationAreInChipTypeOrder) {
  // Settings words are one per row, while the station list puts dov before bex, both for row 1.
  EXPECT_THAT(std::vector<std::string>(SettingsWords().begin(), SettingsWords().end()),
              ElementsAre("Arn", "Bex", "Cyl"));
  // The station's help lists them in this order.
  EXPECT_THAT(StationWords(), ElementsAre("arn", "dov", "bex", "cyl"));
}

}  // namespace
}  // namespace family
