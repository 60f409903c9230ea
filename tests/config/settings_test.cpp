/*
 * Tests how the settings reader turns the profile file into the factory and user-update
 * structures, the start switches and the command lists. The family words handed in decide the list
 * key names and the range of ChipType. The fixture runs in a scratch directory, and Settings
 * writes Setting.ini there. After each test, the fixture resets the switches and the settings
 * source, so a file or overrides chosen in one test never reach the next.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "config/profile.h"
#include "config/switches.h"
#include "support/scratch_dir.h"

namespace config {
namespace {

using tsupport::ScratchDir;
using tsupport::WriteFile;

// The settings reader takes the families' words from the family table; these are its words.
constexpr const char* kWords[] = {"Arn", "Bex", "Cyl"};

// Both the switches and the settings source are process-wide, so TearDown restores them or later
// tests would inherit them.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetSwitches();
    ResetSettingsSource();
  }
  void Settings(const std::string& text) { WriteFile("Setting.ini", text); }
  ScratchDir cwd_;
};

// Checks that a list is entirely zero: the count and every one of the kCommandEntries addresses
// and values, not just the count.
void ExpectEmptyList(const CommandList& list, const char* what) {
  EXPECT_EQ(list.count, 0) << what;
  for (int i = 0; i < kCommandEntries; ++i) {
    EXPECT_EQ(list.address[i], 0) << what << " entry " << i;
    EXPECT_EQ(list.value[i], 0) << what << " entry " << i;
  }
}

// With no file, all flags are 0, CompareTimes is 1, strings are empty, every list is empty,
// FactoryMode is 1 and CheckVIDPID is 0.
TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  const FactorySettings f = ReadFactorySettings(kWords);
  EXPECT_EQ(f.UseIniFilePath, 0);
  EXPECT_EQ(f.NeedCompare, 0);
  EXPECT_EQ(f.NeedWriteEEPROM, 0);
  EXPECT_EQ(f.UnlockProtect, 0);
  EXPECT_EQ(f.RecoverEEPROM, 0);
  EXPECT_EQ(f.SkipSwitch, 0);
  EXPECT_EQ(f.EraseEEPROM, 0);
  EXPECT_EQ(f.CompareTimes, 1);
  EXPECT_EQ(f.DelayTime, 0);
  EXPECT_EQ(f.PostDelayTime, 0);
  EXPECT_EQ(f.ChipType, 0);
  EXPECT_EQ(f.BinFilePath, "");
  for (int t = 0; t < 3; ++t) {
    ExpectEmptyList(f.lists.Pre(t), "factory pre");
    ExpectEmptyList(f.lists.Post(t), "factory post");
  }

  const UserUpdateSettings u = ReadUserUpdateSettings(kWords);
  EXPECT_EQ(u.NeedCompare, 0);
  EXPECT_EQ(u.NeedWriteEEPROM, 0);
  EXPECT_EQ(u.CompareTimes, 1);
  EXPECT_EQ(u.ChipType, 0);
  EXPECT_EQ(u.ChipTypeRead, 0);
  EXPECT_EQ(u.BinFilePath, "");
  ExpectEmptyList(u.lists.Pre(2), "user cyl");

  ReadStartSwitches();
  // ReadStartSwitches stores into the atomic switches, and load reads them back.
  EXPECT_EQ(FactoryMode.load(), 1);
  EXPECT_EQ(CheckVIDPID.load(), 0);
}

struct CorrectionCase {
  const char* compare_times;
  const char* chip_type;
  int32_t compare_expected;
  int32_t chip_expected;
  int32_t chip_read;
};

// CompareTimes below 1 becomes 1, and ChipType outside 0..2 (three words) becomes 0, while
// ChipTypeRead keeps the number as read. For example, "7x" gives CompareTimes 7, and "3" gives
// ChipType 0 but ChipTypeRead 3.
TEST_F(SettingsTest, OutOfRangeValuesAreCorrectedInBothSections) {
  const CorrectionCase cases[] = {
      {"0", "5", 1, 0, 5}, {"-3", "-1", 1, 0, -1}, {"1", "2", 1, 2, 2},
      {"4", "1", 4, 1, 1}, {"7x", "3", 7, 0, 3},   {"abc", "abc", 1, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string body =
        std::string("CompareTimes=") + c.compare_times + "\nChipType=" + c.chip_type + "\n";
    // The same body goes in both sections, so each case checks both faces at once.
    Settings("[Setting]\n" + body + "[UserUpdate]\n" + body);
    const FactorySettings f = ReadFactorySettings(kWords);
    const UserUpdateSettings u = ReadUserUpdateSettings(kWords);
    const std::string where = std::string(c.compare_times) + " / " + c.chip_type;
    EXPECT_EQ(f.CompareTimes, c.compare_expected) << where;
    EXPECT_EQ(u.CompareTimes, c.compare_expected) << where;
    EXPECT_EQ(f.ChipType, c.chip_expected) << where;
    EXPECT_EQ(u.ChipType, c.chip_expected) << where;
    EXPECT_EQ(u.ChipTypeRead, c.chip_read) << where;
  }
}

// Keys are Eeprom_, the word, then _cmd_ or _Postcmd_, with Num, Adr_i and Val_i. All 20 entries
// are read whatever the count says, and missing ones read 0.
TEST_F(SettingsTest, CommandListsReadEveryEntryWhateverTheCount) {
  Settings(
      "[Setting]\n"
      "Eeprom_Arn_cmd_Num=2\n"
      "Eeprom_Arn_cmd_Adr_0=65535\nEeprom_Arn_cmd_Val_0=50\n"
      "Eeprom_Arn_cmd_Adr_1=4096\nEeprom_Arn_cmd_Val_1=300\n"
      "Eeprom_Arn_cmd_Adr_19=7\nEeprom_Arn_cmd_Val_19=-8\n"
      "Eeprom_Bex_cmd_Num=3\n"
      "Eeprom_Bex_cmd_Adr_0=4660\nEeprom_Bex_cmd_Val_0=1\n"
      "Eeprom_Cyl_Postcmd_Num=25\n"
      "eeprom_cyl_postcmd_adr_5=12abc\n"
      "Eeprom_Arn_Postcmd_Num=-4\n");
  const FactorySettings f = ReadFactorySettings(kWords);

  const CommandList& arn = f.lists.Pre(0);
  EXPECT_EQ(arn.count, 2);
  // An address of 65535 in the file reads back equal to kPauseAddress.
  EXPECT_EQ(arn.address[0], kPauseAddress);
  EXPECT_EQ(arn.value[0], 50);
  EXPECT_EQ(arn.address[1], 4096);
  EXPECT_EQ(arn.value[1], 300);   // cut to 8 bits only when the job writes it
  EXPECT_EQ(arn.address[19], 7);  // read although beyond the count
  EXPECT_EQ(arn.value[19], -8);

  // Count 3 with only entry 0 in the file: entries 1 and 2 read as 0.
  const CommandList& bex = f.lists.Pre(1);
  EXPECT_EQ(bex.count, 3);
  EXPECT_EQ(bex.address[0], 4660);
  EXPECT_EQ(bex.value[0], 1);
  EXPECT_EQ(bex.address[1], 0);
  EXPECT_EQ(bex.value[2], 0);

  // A count above the 20 entries is cut to 20; a negative count stays (it runs nothing).
  EXPECT_EQ(f.lists.Post(2).count, kCommandEntries);
  // "12abc" reads 12 under the same integer rules, and the all-lowercase key name still matches.
  EXPECT_EQ(f.lists.Post(2).address[5], 12);
  EXPECT_EQ(f.lists.Post(0).count, -4);
  ExpectEmptyList(f.lists.Pre(2), "cyl pre");
  ExpectEmptyList(f.lists.Post(1), "bex post");
}

// ChipType picks the lists by index; 7 and -1 fall outside the three families and get list 0.
TEST_F(SettingsTest, ListsArePickedByChipType) {
  Settings(
      "[UserUpdate]\n"
      "Eeprom_Arn_cmd_Num=1\nEeprom_Bex_cmd_Num=2\nEeprom_Cyl_cmd_Num=3\n"
      "Eeprom_Arn_Postcmd_Num=4\nEeprom_Bex_Postcmd_Num=5\nEeprom_Cyl_Postcmd_Num=6\n");
  const UserUpdateSettings u = ReadUserUpdateSettings(kWords);
  const struct {
    int32_t chip_type;
    int32_t pre;
    int32_t post;
  } cases[] = {{0, 1, 4}, {1, 2, 5}, {2, 3, 6}, {7, 1, 4}, {-1, 1, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(u.lists.Pre(c.chip_type).count, c.pre) << c.chip_type;
    EXPECT_EQ(u.lists.Post(c.chip_type).count, c.post) << c.chip_type;
  }
  // The lists of one section do not leak into the other.
  ExpectEmptyList(ReadFactorySettings(kWords).lists.Pre(2), "factory cyl pre");
}

// SetSettingsFile switches the file for every later read, and overrides then take precedence over
// that file.
TEST_F(SettingsTest, AnotherFileAndOverridesAreWhatEveryReadSees) {
  Settings("[Setting]\nNeedCompare=1\nBinFilePath=a.bin\n");
  WriteFile("other.ini", "[Setting]\nNeedCompare=2\nDelayTime=5\nBinFilePath=b.bin\n");
  SetSettingsFile("other.ini");
  EXPECT_EQ(SettingsFile(), "other.ini");
  EXPECT_EQ(ReadSettingInt(kSectionSetting, "NeedCompare", 0), 2);

  const char* texts[] = {" setting . needcompare = 7", "Setting.BinFilePath= \"c d.bin\" ",
                         "Setting.DelayTime=", "Setting.NeedCompare=9"};
  std::vector<SettingOverride> overrides;
  for (const char* text : texts) {
    SettingOverride parsed;
    // A return of 1 means the text parsed. The error pointer may be null.
    ASSERT_EQ(ParseSettingOverride(text, &parsed, nullptr), 1) << text;
    overrides.push_back(parsed);
  }
  EXPECT_EQ(overrides[0].section, "setting");
  EXPECT_EQ(overrides[0].key, "needcompare");
  // Parsing only trims the names; the value keeps its leading blank until it is read.
  EXPECT_EQ(overrides[0].value, " 7");
  SetSettingOverrides(overrides);
  // The last override of a key wins; names match without regard to case; values lose blanks
  // and quotes; an empty number is the default, as in the file.
  EXPECT_EQ(ReadSettingInt(kSectionSetting, "NeedCompare", 0), 9);
  EXPECT_EQ(ReadSettingText(kSectionSetting, "BinFilePath", ""), "c d.bin");
  EXPECT_EQ(ReadSettingInt(kSectionSetting, "DelayTime", 3), 3);
  EXPECT_EQ(ReadFactorySettings(kWords).NeedCompare, 9);

  ResetSettingsSource();
  // The reset restores kSettingsFile and drops the overrides, so the first file's 1 reads again.
  EXPECT_EQ(SettingsFile(), kSettingsFile);
  EXPECT_EQ(ReadSettingInt(kSectionSetting, "NeedCompare", 0), 1);
}

// Refused are texts with a missing section, key or equals sign, an equals sign before the dot, a
// bracketed section, and a line break. Each returns 0 with a non-empty reason even when no output
// is given.
TEST_F(SettingsTest, MalformedOverridesAreRefusedWithAReason) {
  for (const char* text : {"NeedCompare=1", "Setting.NeedCompare", ".Key=1", "Setting.=1",
                           "Set=ting.Key", "[Setting].Key=1", "Setting.Key=1\nX=2"}) {
    std::string error;
    EXPECT_EQ(ParseSettingOverride(text, nullptr, &error), 0) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST_F(SettingsTest, TheFamiliesAreTheWordsHandedIn) {
  Settings(
      "[Setting]\nChipType=3\n"
      "Eeprom_Arn_cmd_Num=1\nEeprom_Dax_cmd_Num=7\nEeprom_Dax_Postcmd_Num=8\n");
  // A fourth family needs no change here: its lists and chip type come with its word.
  constexpr const char* kFour[] = {"Arn", "Bex", "Cyl", "Dax"};
  const FactorySettings four = ReadFactorySettings(kFour);
  EXPECT_EQ(four.ChipType, 3);
  EXPECT_EQ(four.lists.Pre(3).count, 7);
  EXPECT_EQ(four.lists.Post(3).count, 8);
  EXPECT_EQ(four.lists.Pre(0).count, 1);
  // With three families the same chip type is out of range and falls back to the first.
  const FactorySettings three = ReadFactorySettings(kWords);
  EXPECT_EQ(three.ChipType, 0);
  // With three words, index 3 falls back to list 0, whose count is 1.
  EXPECT_EQ(three.lists.Pre(3).count, 1);
}

// Values are kept as read: 70000 and -1 are not checked, and a negative skip count stays. The
// NeedCompare=9 under [UserUpdate] does not reach the factory face.
TEST_F(SettingsTest, FactoryKeysAndSkipRanges) {
  Settings(
      "[Setting]\n"
      "UseIniFilePath=1\nNeedCompare=1\nNeedWriteEEPROM=2\nUnlockProtect=1\n"
      "UnlockProtect_Addr=70000\nUnlockProtect_Val=-1\nRecoverEEPROM=1\n"
      "Skip_Compare_Bex_EEPROM_Section=1\n"
      "Skip_Bex_Compared_Start_Adr_0=16\nSkip_Bex_Compared_Skip_Num_0=4\n"
      "Skip_Bex_Compared_Start_Adr_4=100\nSkip_Bex_Compared_Skip_Num_4=-2\n"
      "EraseEEPROM=1\nCompareTimes=3\nDelayTime=250\nPostDelayTime=125\nChipType=1\n"
      "BinFilePath=\".\\images\\cam.bin\"\n"
      "[UserUpdate]\nNeedCompare=9\n");
  const FactorySettings f = ReadFactorySettings(kWords);
  EXPECT_EQ(f.UseIniFilePath, 1);
  EXPECT_EQ(f.NeedCompare, 1);
  EXPECT_EQ(f.NeedWriteEEPROM, 2);
  EXPECT_EQ(f.UnlockProtect, 1);
  EXPECT_EQ(f.UnlockProtect_Addr, 70000);
  EXPECT_EQ(f.UnlockProtect_Val, -1);
  EXPECT_EQ(f.RecoverEEPROM, 1);
  EXPECT_EQ(f.SkipSwitch, 1);
  EXPECT_EQ(f.skip[0].start, 16);
  EXPECT_EQ(f.skip[0].count, 4);
  EXPECT_EQ(f.skip[1].start, 0);
  EXPECT_EQ(f.skip[1].count, 0);
  EXPECT_EQ(f.skip[4].start, 100);
  EXPECT_EQ(f.skip[4].count, -2);
  EXPECT_EQ(f.EraseEEPROM, 1);
  EXPECT_EQ(f.CompareTimes, 3);
  EXPECT_EQ(f.DelayTime, 250);
  EXPECT_EQ(f.PostDelayTime, 125);
  EXPECT_EQ(f.ChipType, 1);
  // The quotes are dropped and the backslashes are kept; the reader does not apply NativePath
  // here.
  EXPECT_EQ(f.BinFilePath, ".\\images\\cam.bin");
}

// The factory path is read only when UseIniFilePath is nonzero, so -1 also enables it. The
// user-update path is always read, cut to kMaxProfileText.
TEST_F(SettingsTest, BinFilePathNeedsUseIniFilePathOnlyInTheFactoryFace) {
  const std::string long_path(300, 'p');
  Settings("[Setting]\nUseIniFilePath=0\nBinFilePath=a.bin\n[UserUpdate]\nBinFilePath=" +
           long_path + "\n");
  EXPECT_EQ(ReadFactorySettings(kWords).BinFilePath, "");
  EXPECT_EQ(ReadUserUpdateSettings(kWords).BinFilePath, long_path.substr(0, kMaxProfileText));

  Settings("[Setting]\nUseIniFilePath=-1\nBinFilePath=a.bin\n");
  EXPECT_EQ(ReadFactorySettings(kWords).BinFilePath, "a.bin");
}

// FactoryMode comes only from [Setting] and CheckVIDPID only from [UserUpdate]. The same key in
// the other section is ignored, while key case is not significant.
TEST_F(SettingsTest, StartSwitchesComeFromTheirSections) {
  const struct {
    const char* file;
    int32_t factory_mode;
    int32_t check;
  } cases[] = {
      {"[Setting]\nFactoryMode=0\n[UserUpdate]\nCheckVIDPID=2\n", 0, 2},
      {"[Setting]\nFactoryMode=-1\nCheckVIDPID=1\n", -1, 0},
      {"[Setting]\nFactoryMode=abc\n", 0, 0},
      {"[UserUpdate]\nFactoryMode=0\ncheckvidpid=1\n", 1, 1},
  };
  for (const auto& c : cases) {
    Settings(c.file);
    ReadStartSwitches();
    EXPECT_EQ(FactoryMode.load(), c.factory_mode) << c.file;
    EXPECT_EQ(CheckVIDPID.load(), c.check) << c.file;
  }
  // ResetSwitches restores the defaults, 1 and 0.
  ResetSwitches();
  EXPECT_EQ(FactoryMode.load(), 1);
  EXPECT_EQ(CheckVIDPID.load(), 0);
}

}  // namespace
}  // namespace config
