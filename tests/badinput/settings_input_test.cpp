// Settings files that are empty, binary, oversized, duplicated, saved as UTF-16 or carry a
// byte-order mark, CR LF line ends or NUL bytes, through the typed reads both faces make when
// they open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "badinput_fixture.h"
#include "config/profile.h"
#include "config/settings.h"
#include "family/family.h"
#include "support/platform.h"

namespace badinput {
namespace {

using namespace std::string_literals;

struct FactoryExpect {
  int32_t UseIniFilePath = 0;
  int32_t NeedCompare = 0;
  int32_t CompareTimes = 1;
  int32_t ChipType = 0;
  int32_t ArnCommands = 0;
  std::string BinFilePath;
};

struct UserExpect {
  int32_t ChipType = 0;
  int32_t CompareTimes = 1;
  std::string BinFilePath;
};

struct SettingsCase {
  const char* name;
  std::string content;
  FactoryExpect factory;
  UserExpect user;
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  return bytes;
}

// The bytes a Windows editor writes for "Unicode" (little endian) or "Unicode big endian".
std::string Utf16File(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

constexpr std::u16string_view kUnicodeSettings =
    u"[Setting]\r\nUseIniFilePath=1\r\nBinFilePath=Kamera-\u00DCberpr\u00FCfung.bin\r\n"
    u"ChipType=2\r\nCompareTimes=3\r\n[UserUpdate]\r\nBinFilePath=\u30AB\u30E1\u30E9.bin\r\n"
    u"ChipType=1\r\n";
const FactoryExpect kUnicodeFactory{1,
                                    0,
                                    3,
                                    2,
                                    0,
                                    "Kamera-\xC3\x9C"
                                    "berpr\xC3\xBC"
                                    "fung.bin"};
const UserExpect kUnicodeUser{1, 1, "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9.bin"};

const std::string kMegabyteA(1u << 20, 'a');
const std::string kMegabyteB(1u << 20, 'b');

std::vector<SettingsCase> Cases() {
  return {
      {"Empty", "", {}, {}},
      // No line of it is a section header the readers ask for: every key keeps its default.
      {"Binary", AllBytes(), {}, {}},
      // A value of a megabyte is cut to what a profile text holds; the keys after it are read.
      {"MegabyteLine",
       "; " + kMegabyteA + "\n[Setting]\nUseIniFilePath=1\nBinFilePath=" + kMegabyteA +
           "\nChipType=2\nCompareTimes=3\n[UserUpdate]\nBinFilePath=" + kMegabyteB +
           "\nChipType=1\n",
       {1, 0, 3, 2, 0, std::string(259, 'a')},
       {1, 1, std::string(259, 'b')}},
      // The first section of a name and the first key in it win; later ones are ignored.
      {"DuplicatedSections",
       "[Setting]\nChipType=1\nNeedCompare=1\nNeedCompare=0\n[UserUpdate]\nChipType=2\n"
       "[Setting]\nChipType=2\nCompareTimes=4\nEeprom_Arn_cmd_Num=3\n"
       "[UserUpdate]\nChipType=1\nBinFilePath=second.bin\n",
       {0, 1, 1, 1, 0, ""},
       {2, 1, ""}},
      {"ByteOrderMark",
       "\xEF\xBB\xBF[Setting]\nChipType=2\nEeprom_Arn_cmd_Num=25\n[UserUpdate]\nChipType=1\n",
       {0, 0, 1, 2, 20, ""},
       {1, 1, ""}},
      {"CrLf",
       "[Setting]\r\nUseIniFilePath=1\r\nBinFilePath=image.bin\r\nChipType=1\r\n"
       "CompareTimes=-3\r\n[UserUpdate]\r\nBinFilePath=  user.bin  \r\nChipType=2\r\n",
       {1, 0, 1, 1, 0, "image.bin"},
       {2, 1, "user.bin"}},
      // A value ends at its first NUL, as a C string does; a NUL inside a name makes another
      // name; the lines after a NUL are read as usual.
      {"NulBytes",
       "[Setting]\nUseIniFilePath=1\nBinFilePath=ab\0cd.bin\nChip\0Type=2\nChipType=1\n"
       "CompareTimes=5\0 7\n[User\0Update]\nChipType=2\n"s,
       {1, 0, 5, 1, 0, "ab"},
       {0, 1, ""}},
      {"Utf16LittleEndian", Utf16File(kUnicodeSettings, false), kUnicodeFactory, kUnicodeUser},
      {"Utf16BigEndian", Utf16File(kUnicodeSettings, true), kUnicodeFactory, kUnicodeUser},
      // A path cut at the text limit stops before a character the limit would split.
      {"CutBeforeACharacter",
       "[Setting]\nUseIniFilePath=1\nBinFilePath=" + std::string(258, 'a') +
           "\xC3\x9C.bin\n[UserUpdate]\nBinFilePath=" + std::string(257, 'b') +
           "\xE2\x82\xAC.bin\n",
       {1, 0, 1, 0, 0, std::string(258, 'a')},
       {0, 1, std::string(257, 'b')}},
  };
}

class SettingsInput : public BadInputTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsInput, ReadsWhatTheFileSaysAndLeavesItAsItWas) {
  const SettingsCase& c = GetParam();
  WriteFile("Setting.ini", c.content);

  const config::FactorySettings f = config::ReadFactorySettings(family::SettingsWords());
  EXPECT_EQ(f.UseIniFilePath, c.factory.UseIniFilePath);
  EXPECT_EQ(f.NeedCompare, c.factory.NeedCompare);
  EXPECT_EQ(f.CompareTimes, c.factory.CompareTimes);
  EXPECT_EQ(f.ChipType, c.factory.ChipType);
  EXPECT_EQ(f.lists.Pre(0).count, c.factory.ArnCommands);
  EXPECT_EQ(f.BinFilePath, c.factory.BinFilePath);

  const config::UserUpdateSettings u = config::ReadUserUpdateSettings(family::SettingsWords());
  EXPECT_EQ(u.ChipType, c.user.ChipType);
  EXPECT_EQ(u.CompareTimes, c.user.CompareTimes);
  EXPECT_EQ(u.BinFilePath, c.user.BinFilePath);

  // The settings are only ever read.
  EXPECT_EQ(ReadFile("Setting.ini"), c.content);
  EXPECT_TRUE(boxes_.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsInput, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder where the file should be, and no file at all, read as an empty file.
TEST_F(BadInputTest, SettingsThatAreNoFileGiveTheDefaults) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "missing");
    if (folder) std::filesystem::create_directory("Setting.ini");
    const config::FactorySettings f = config::ReadFactorySettings(family::SettingsWords());
    EXPECT_EQ(f.CompareTimes, 1);
    EXPECT_EQ(f.ChipType, 0);
    EXPECT_EQ(f.UseIniFilePath, 0);
    const config::UserUpdateSettings u = config::ReadUserUpdateSettings(family::SettingsWords());
    EXPECT_EQ(u.CompareTimes, 1);
    EXPECT_EQ(u.BinFilePath, "");
  }
  EXPECT_TRUE(std::filesystem::is_directory("Setting.ini"));
}

// The station asks before a job whether the settings can be read at all; what it is told
// matches what the reads then do.
TEST_F(BadInputTest, SettingsThatCannotBeReadSayWhy) {
  config::ResetProfileCache();
  WriteFile("Setting.ini", "[Setting]\nChipType=2\n");
  // The folder stays open to the ordinary user the reads run as; only the file is closed.
  std::filesystem::permissions(
      dir(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
  {
    SKIP_ON_WINDOWS("POSIX file permissions");
    OrdinaryUserFiles as_user;
    if (tsupport::RunsAsRoot() && !as_user.active()) GTEST_SKIP() << "cannot read as another user";
    std::string reason = "stale";
    EXPECT_EQ(config::CheckProfileReadable(config::kSettingsFile, &reason), 1);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(config::ReadFactorySettings(family::SettingsWords()).ChipType, 2);
  }
  std::filesystem::permissions("Setting.ini", std::filesystem::perms::none);
  OrdinaryUserFiles as_user;
  std::string reason;
  EXPECT_EQ(config::CheckProfileReadable(config::kSettingsFile, &reason), 0);
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_EQ(config::ReadFactorySettings(family::SettingsWords()).ChipType, 0);
  EXPECT_EQ(config::ReadUserUpdateSettings(family::SettingsWords()).CompareTimes, 1);
}

}  // namespace
}  // namespace badinput
