/*
 * Tests the profile reader against rules that the cases spell out. ProfileTextToInt turns leading
 * decimal text into a 32-bit value, and ProfileFile::Parse builds a lookup over the whole text of
 * a file. The GetPrivateProfile and ReadSetting calls read kSettingsFile from the current
 * directory. Their fixture puts each test in its own scratch directory and clears the profile
 * cache before and after, so a parse made in one test never answers another. The NativePath cases
 * show that only relative backslash paths are rewritten with forward slashes.
 */
#include "config/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scratch_dir.h"

namespace config {
namespace {

using tsupport::ScratchDir;
using tsupport::WriteFile;

// One conversion case: the input text and the 32-bit value it must give.
struct IntCase {
  std::string text;
  int32_t expected;
};

// Leading blanks and one sign are skipped, digits stop at the first non-digit, and no hex prefix
// is read. Overflow wraps modulo 2^32 rather than saturating; for example, "4294967297" is 2^32+1
// and reads 1.
TEST(ProfileTextToInt, ConvertsLikeThePlatform) {
  const IntCase cases[] = {
      {"12", 12},
      {"12abc", 12},
      {"-5", -5},
      {"+7", 7},
      {"  42", 42},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"--5", 0},
      {"1 2", 1},
      {"65535", 65535},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},  // wraps as the unsigned platform result does
      {"4294967296", 0},
      {"4294967297", 1},
      {"-2147483648", INT32_MIN},
      {"99999999999999999999", static_cast<int32_t>(1661992959u)},  // 1e20-1 mod 2^32
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileTextToInt(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

// One lookup case. An expected nullopt means the key must not be found, which is not the same as
// finding an empty value.
struct LookupCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

// Section and key names match ignoring ASCII case and surrounding blanks. Only the first section
// of a name and the first key within it count. Comments are lines starting with ; or #, a matching
// pair of quotes around a value is dropped, and a header needs its closing bracket to open a
// section.
TEST(ProfileFileLookup, FollowsTheProfileRules) {
  using namespace std::string_literals;
  // The s suffix makes std::string literals that keep embedded NUL bytes, which a plain char
  // pointer would cut short.
  const LookupCase cases[] = {
      {"plain", "[Setting]\nChipType=2\n", "Setting", "ChipType", "2"},
      {"section and key ignore case", "[SETTING]\nchiptype=2\n", "setting", "CHIPTYPE", "2"},
      {"blanks around names and value", "  [ Setting ]  \n  ChipType   =   2  \n", "Setting",
       "ChipType", "2"},
      {"tabs around value", "[S]\nK\t=\tv a l\t\n", "S", "K", "v a l"},
      {"double quotes dropped", "[S]\nK=\"a b \"\n", "S", "K", "a b "},
      {"single quotes dropped", "[S]\nK='x'\n", "S", "K", "x"},
      {"mismatched quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
      {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"value keeps later equals signs", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"semicolon comment", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
      {"hash comment", "[S]\n  # K=1\nK=3\n", "S", "K", "3"},
      {"inline text after value is part of it", "[S]\nK=5 ; five\n", "S", "K", "5 ; five"},
      {"line without equals ignored", "[S]\nK\nK=4\n", "S", "K", "4"},
      {"CRLF line ends", "[S]\r\nA=1\r\nK=7\r\n", "S", "K", "7"},
      {"no final line end", "[S]\nK=8", "S", "K", "8"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\nK=9\n", "S", "K", "9"},
      {"first key wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
      {"first section wins", "[S]\nA=1\n[S]\nK=2\nA=3\n", "S", "A", "1"},
      {"key only in repeated section", "[S]\nA=1\n[T]\n[S]\nK=2\n", "S", "K", std::nullopt},
      {"key of another section", "[T]\nK=1\n[S]\nA=1\n", "S", "K", std::nullopt},
      {"key before any section", "K=1\n[S]\nA=1\n", "S", "K", std::nullopt},
      {"absent section", "[T]\nK=1\n", "S", "K", std::nullopt},
      {"header without bracket opens no section", "[S]\nA=1\n[T\nK=2\n", "S", "K", std::nullopt},
      {"text after header ignored", "[S] trailing\nK=6\n", "S", "K", "6"},
      {"NUL bytes inside a line", "[S]\nK=a\0b\nL=2\n"s, "S", "L", "2"},
      {"NUL bytes in a value kept raw", "[S]\nK=a\0b\n"s, "S", "K", "a\0b"s},
      {"empty file", "", "S", "K", std::nullopt},
      {"only a BOM", "\xEF\xBB\xBF", "S", "K", std::nullopt},
      {"empty section name", "[]\nK=1\n", "", "K", "1"},
      {"empty key name", "[S]\n = 1\n", "S", "", "1"},
      {"blanks around the names asked for", "[S]\nK=1\n", " S\t", "\tK ", "1"},
      {"key of the same name differing in case", "[S]\nK=1\nk=2\n", "S", "k", "1"},
      {"section of the same name differing in case", "[S]\nA=1\n[s]\nK=2\n", "s", "K",
       std::nullopt},
      {"broken header, then the section proper", "[S\nK=1\n[S]\nK=2\n", "S", "K", "2"},
      {"first section again after others", "[A]\nK=1\n[S]\n[A]\nK=2\n", "A", "K", "1"},
      {"header holding an equals sign", "[S]=x\nK=1\n", "S", "K", "1"},
      {"name asked for with an equals sign", "[S]\na=b=c\n", "S", "a=b", std::nullopt},
      {"name asked for with a bracket", "[a]b]\nK=1\n", "a]b", "K", std::nullopt},
      {"name asked for across a line end", "[S]\nK=1\n", "S", "K=1\nK", std::nullopt},
      {"letter case beyond ASCII matters", "[\xC3\x9C]\nK=1\n", "\xC3\xBC", "K", std::nullopt},
  };
  // Each case parses its own text and looks up one pair; the case name labels any failure.
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFile::Parse(c.file).Lookup(c.section, c.key), c.expected) << c.name;
  }
}

// Neither structureless bytes nor very long lines may stop a lookup or lose a value.
TEST(ProfileFileLookup, SurvivesHostileInput) {
  std::string garbage;
  // 131 is odd, so each run of 256 values of i gives every byte value once; the pattern is fixed,
  // so runs repeat exactly.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  EXPECT_FALSE(ProfileFile::Parse(garbage).Lookup("Setting", "ChipType").has_value());

  // A megabyte line between two keys: the key after it is still found.
  const std::string huge(1 << 20, 'x');
  // Key B holds a megabyte value, the next line is a megabyte with no equals sign, then comes C,
  // and the file ends inside an unclosed megabyte header.
  const std::string file = "[S]\nA=1\nB=" + huge + "\n" + huge + "\nC=3\n[" + huge;
  const ProfileFile parsed = ProfileFile::Parse(file);
  EXPECT_EQ(parsed.Lookup("S", "C"), "3");
  // Lookup returns B's whole megabyte; cutting to a buffer happens only in the reading calls
  // tested further down.
  EXPECT_EQ(parsed.Lookup("S", "B")->size(), huge.size());
}

// Copies share the parse, which points into its own text: a short text lives inside the
// string object itself, so a parse that moved with its owner would be left pointing nowhere.
TEST(ProfileFileLookup, CopiesOutliveTheOriginal) {
  // Holding the original in an optional lets reset destroy it before the copy and the moved value
  // are read.
  std::optional<ProfileFile> original = ProfileFile::Parse("[S]\nK=v");
  const ProfileFile copy = *original;
  const ProfileFile moved = std::move(*original);
  original.reset();
  EXPECT_EQ(copy.Lookup("S", "K"), "v");
  // The moved parse still matches names regardless of ASCII case.
  EXPECT_EQ(moved.Lookup("s", "k"), "v");
}

// Each test runs in a fresh scratch directory, and the profile cache is cleared on entry and exit,
// so a cached parse of one test's file never leaks into another.
class ProfileFileTest : public ::testing::Test {
 protected:
  ProfileFileTest() { ResetProfileCache(); }
  ~ProfileFileTest() override { ResetProfileCache(); }
  ScratchDir cwd_;
};

// With no file, integer reads return the default, and string reads copy the default and return its
// length without the NUL: 4 for "dflt".
TEST_F(ProfileFileTest, MissingFileGivesDefaults) {
  char buffer[16] = "unchanged";
  EXPECT_EQ(GetPrivateProfileIntA("Setting", "FactoryMode", 1, kSettingsFile), 1);
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "dflt", buffer, sizeof buffer, kSettingsFile), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(ReadSettingText("S", "K", "VID_5A1E&PID_D172"), "VID_5A1E&PID_D172");
}

TEST_F(ProfileFileTest, IntegerReads) {
  WriteFile("Setting.ini", "[Setting]\nA=12abc\nB=abc\nC=\nD=-3\nE=0x1F\n");
  EXPECT_EQ(ReadSettingInt("Setting", "A", 7), 12);
  EXPECT_EQ(ReadSettingInt("Setting", "B", 7), 0);  // not a number reads 0
  // An empty value falls back to the default, while text that is not a number yields 0; the two
  // cases differ.
  EXPECT_EQ(ReadSettingInt("Setting", "C", 7), 7);  // an empty value counts as absent
  EXPECT_EQ(ReadSettingInt("Setting", "D", 7), -3);
  // Only decimal digits are read, so the x stops the number after its leading 0.
  EXPECT_EQ(ReadSettingInt("Setting", "E", 7), 0);
  EXPECT_EQ(ReadSettingInt("Setting", "Missing", 7), 7);
  EXPECT_EQ(ReadSettingInt("Other", "A", 7), 7);
}

TEST_F(ProfileFileTest, TextReadsAreCutToTheBuffer) {
  const std::string long_value(300, 'v');
  WriteFile("Setting.ini",
            "[S]\nLong=" + long_value + "\nShort=abc\nNul=ab" + std::string(1, '\0') + "cd\n");
  char buffer[260];
  // A 260-byte buffer holds 259 characters plus the NUL, so the call returns 259.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, sizeof buffer, kSettingsFile), 259u);
  EXPECT_EQ(std::string(buffer), long_value.substr(0, 259));
  // ReadSettingText cuts its result at kMaxProfileText bytes.
  EXPECT_EQ(ReadSettingText("S", "Long", ""), long_value.substr(0, kMaxProfileText));

  char small[3];
  // A 3-byte buffer gets "ab" and the NUL, and the returned count excludes the NUL.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Short", "", small, sizeof small, kSettingsFile), 2u);
  EXPECT_STREQ(small, "ab");
  // A zero size or a null buffer writes nothing and returns 0.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Short", "", small, 0, kSettingsFile), 0u);
  EXPECT_EQ(GetPrivateProfileStringA("S", "Short", "", nullptr, 10, kSettingsFile), 0u);

  // The value is a C string: it ends at the NUL byte.
  EXPECT_EQ(ReadSettingText("S", "Nul", ""), "ab");
  // A default longer than the buffer is cut as well.
  EXPECT_EQ(ReadSettingText("S", "Missing", long_value.c_str()), long_value.substr(0, 259));
  // A null default gives the empty string.
  EXPECT_EQ(ReadSettingText("S", "Missing", nullptr), "");
}

// Each read reflects the file as it is right now, with no stale cache. Once the file is removed,
// the default comes back.
TEST_F(ProfileFileTest, EveryReadSeesTheFileOfThatMoment) {
  WriteFile("Setting.ini", "[Setting]\nChipType=1\n");
  EXPECT_EQ(ReadSettingInt("Setting", "ChipType", 0), 1);
  WriteFile("Setting.ini", "[Setting]\nChipType=2\n");
  EXPECT_EQ(ReadSettingInt("Setting", "ChipType", 0), 2);
  std::filesystem::remove("Setting.ini");
  EXPECT_EQ(ReadSettingInt("Setting", "ChipType", 0), 0);
}

// A directory in place of the file reads like an absent file, so the defaults come back.
TEST_F(ProfileFileTest, DirectoryInPlaceOfTheFileReadsAsEmpty) {
  std::filesystem::create_directory("Setting.ini");
  EXPECT_EQ(ReadSettingInt("Setting", "FactoryMode", 1), 1);
  EXPECT_EQ(ReadSettingText("UserUpdate", "VIDPID", "d"), "d");
}

// Paths that start with /, a drive letter or a double backslash are returned as given, backslashes
// included.
TEST(NativePath, MapsWindowsRelativePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {".\\Setting.ini", "./Setting.ini"},
      {".\\images\\cam.bin", "./images/cam.bin"},
      {"images\\cam.bin", "images/cam.bin"},
      {"..\\up\\cam.bin", "../up/cam.bin"},
      {"plain.bin", "plain.bin"},
      {"./already/unix.bin", "./already/unix.bin"},
      {"/abs/path\\with.bin", "/abs/path\\with.bin"},
      {"C:\\images\\cam.bin", "C:\\images\\cam.bin"},
      {"\\\\server\\share\\cam.bin", "\\\\server\\share\\cam.bin"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NativePath(in), out) << in;
}

// Both the dot-prefixed and the bare backslash path reach sub/cam.ini. Present=0 differs from the
// default 1, so a failed open would show.
TEST_F(ProfileFileTest, BackslashPathOpensTheSameFile) {
  std::filesystem::create_directory("sub");
  WriteFile("sub/cam.ini", "[Camera]\nPresent=0\n");
  EXPECT_EQ(GetPrivateProfileIntA("Camera", "Present", 1, ".\\sub\\cam.ini"), 0);
  EXPECT_EQ(GetPrivateProfileIntA("Camera", "Present", 1, "sub\\cam.ini"), 0);
}

}  // namespace
}  // namespace config
