// Settings text beyond ASCII: files saved as UTF-16 by Windows editors, and values cut to the
// caller's buffer without splitting a UTF-8 character.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/profile.h"
#include "support/scratch_dir.h"

namespace config {
namespace {

using namespace std::string_literals;
using tsupport::ReadFile;
using tsupport::ScratchDir;
using tsupport::WriteFile;

// Builds the bytes of a UTF-16 file: the byte-order mark for the chosen order, then each code unit
// as high and low byte in that order.
std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// One conversion case: the raw file bytes and the UTF-8 text expected from them.
struct BytesCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Only a leading UTF-16 mark starts a conversion. A lone or wrongly ordered surrogate, or an odd
// final byte, becomes the same three-byte sequence. Any other input, a UTF-8 mark included, passes
// through byte for byte.
TEST(ProfileTextFromBytes, ConvertsUtf16WithAByteOrderMarkOnly) {
  const BytesCase cases[] = {
      {"little endian", "\xFF\xFE[\0S\0]\0\r\0\n\0"s, "[S]\r\n"},
      {"big endian", "\xFE\xFF\0K\0=\0\xDC"s, "K=\xC3\x9C"},
      {"three-byte character", "\xFF\xFE\xAB\x30"s, "\xE3\x82\xAB"},
      {"surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"surrogate pair big endian", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      {"high surrogate at the end", "\xFF\xFE\x41\x00\x3D\xD8"s, "A\xEF\xBF\xBD"},
      {"high surrogate before a letter", "\xFF\xFE\x3D\xD8\x41\x00"s,
       "\xEF\xBF\xBD"
       "A"},
      {"two high surrogates, one paired", "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"lone low surrogate", "\xFF\xFE\x00\xDE\x41\x00"s,
       "\xEF\xBF\xBD"
       "A"},
      {"odd final byte", "\xFF\xFE\x41\x00\x42"s, "A\xEF\xBF\xBD"},
      {"NUL code unit kept", "\xFF\xFE\x41\x00\x00\x00\x42\x00"s, "A\0B"s},
      {"only the mark", "\xFF\xFE", ""},
      {"UTF-16 without a mark is left alone", "[\0S\0]\0"s, "[\0S\0]\0"s},
      {"UTF-8 mark is left for the parser", "\xEF\xBB\xBF[S]", "\xEF\xBB\xBF[S]"},
      {"bytes that are no UTF-8 are left alone", "K=\xC3\x28\xFF", "K=\xC3\x28\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileTextFromBytes(c.bytes), c.text) << c.name;
}

// One section beyond ASCII, in UTF-16 as the compiler encodes it and in UTF-8 byte by byte.
constexpr std::u16string_view kTextSection16 =
    u"\r\n[Text]\r\nTitle = \"Kamera-\u00DCberpr\u00FCfung\"\r\n"
    u"Japanese=\u30AB\u30E1\u30E9\u691C\u67FB\r\nWide=\U0001F600 ok\r\n";
// The same section written out as UTF-8 bytes. It must stay equal character for character to the
// UTF-16 form, so any change to one needs the same change to the other.
constexpr std::string_view kTextSection8 =
    "\r\n[Text]\r\nTitle = \"Kamera-\xC3\x9C"
    "berpr\xC3\xBC"
    "fung\"\r\n"
    "Japanese=\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\xE6\xA4\x9C\xE6\x9F\xBB\r\n"
    "Wide=\xF0\x9F\x98\x80 ok\r\n";
// The values lookups must return: Title loses its quotes and the blanks around the equals sign.
const std::pair<const char*, const char*> kTextValues[] = {
    {"Title",
     "Kamera-\xC3\x9C"
     "berpr\xC3\xBC"
     "fung"},
    {"Japanese", "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\xE6\xA4\x9C\xE6\x9F\xBB"},
    {"Wide", "\xF0\x9F\x98\x80 ok"},
};

// A section, key and value as KeysOf reads them from the example file.
struct NamedKey {
  std::string section;
  std::string key;
  std::string value;
};

// The keys the example names, with their values as written, found line by line.
std::vector<NamedKey> KeysOf(std::string_view text) {
  // Trims only spaces and carriage returns, which covers the CRLF line ends of the example.
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
  };
  std::vector<NamedKey> keys;
  std::string section;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // npos means no newline was found: the last line takes the rest and the loop ends.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Only a ; at the very start of a line marks a comment here.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // If ] is missing, find returns npos, and npos - 1 makes substr take the rest of the line as
      // the name.
      section = trim(line.substr(1, line.find(']') - 1));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      // Keys that come before any header get an empty section name.
      keys.push_back({section, trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
    }
  }
  return keys;
}

// Same fixture as the profile tests: a scratch directory and a cleared profile cache on both ends.
class ProfileEncodingTest : public ::testing::Test {
 protected:
  ProfileEncodingTest() { ResetProfileCache(); }
  ~ProfileEncodingTest() override { ResetProfileCache(); }
  ScratchDir cwd_;
};

// The buffer is one byte larger than kMaxProfileText, so any value the reader keeps fits. The
// returned count sizes the string, and a missing key reads "<absent>", which no expected value
// equals.
std::string ReadText(const char* section, const char* key) {
  char buffer[kMaxProfileText + 1];
  const uint32_t n =
      GetPrivateProfileStringA(section, key, "<absent>", buffer, sizeof buffer, kSettingsFile);
  return std::string(buffer, n);
}

// Every example key, plus the section beyond ASCII, must read the same whether the file is UTF-8,
// UTF-8 with a mark, or UTF-16 in either byte order.
TEST_F(ProfileEncodingTest, ExampleSettingsReadTheSameInEveryEncoding) {
  const std::string example = ReadFile(EEPROM_EXAMPLE_SETTINGS);
  const std::vector<NamedKey> keys = KeysOf(example);
  // Requiring at least 20 keys keeps a missing or emptied example from passing with nothing
  // checked.
  ASSERT_GE(keys.size(), 20u) << "the example settings file was not found or has changed";
  std::u16string example16;
  for (char c : example) {
    // Widening each byte to char16_t is a correct UTF-16 conversion only for ASCII, hence the
    // check.
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the example is expected to be ASCII";
    example16 += static_cast<char16_t>(c);
  }
  // The section beyond ASCII is appended after the example, so its keys come last in every
  // encoding.
  const std::u16string all16 = example16 + std::u16string(kTextSection16);
  const std::string all8 = example + std::string(kTextSection8);
  const std::pair<const char*, std::string> files[] = {
      {"UTF-8", all8},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + all8},
      {"UTF-16LE with byte-order mark", Utf16Bytes(all16, false)},
      {"UTF-16BE with byte-order mark", Utf16Bytes(all16, true)},
  };
  for (const auto& [encoding, bytes] : files) {
    SCOPED_TRACE(encoding);
    WriteFile("Setting.ini", bytes);
    for (const NamedKey& k : keys) {
      EXPECT_EQ(ReadText(k.section.c_str(), k.key.c_str()), k.value)
          << "[" << k.section << "] " << k.key;
    }
    EXPECT_EQ(ReadSettingInt("Setting", "ChipType", -1), 1);
    EXPECT_EQ(ReadSettingInt("Setting", "Eeprom_Bex_cmd_Adr_0", -1), 32768);
    EXPECT_EQ(ReadText("Setting", "BinFilePath"), ".\\image.bin");
    for (const auto& [key, value] : kTextValues) {
      EXPECT_EQ(ReadText("Text", key), value) << key;
      // Load is checked too, so the encoding handling must hold on both read paths.
      EXPECT_EQ(ProfileFile::Load("Setting.ini").Lookup("Text", key), value) << key;
    }
  }
}

struct CutCase {
  const char* name;
  std::string value;
  uint32_t size;  // of the buffer, the terminating NUL included
  std::string expected;
};

// Byte limits count bytes; only a well-formed character that the limit would split moves it.
TEST_F(ProfileEncodingTest, CutsBeforeACharacterTheLimitWouldSplit) {
  // Each case is read twice: as a file value and as the default of an absent key. For example,
  // "ab" plus a two-byte character with size 4 leaves room for 3 bytes, which would split the
  // character, so the cut falls back to 2.
  const CutCase cases[] = {
      {"two-byte character cut after its first byte", "ab\xC3\x9C", 4, "ab"},
      {"two-byte character that fits", "ab\xC3\x9C", 5, "ab\xC3\x9C"},
      {"limit right before a character", "ab\xC3\x9C", 3, "ab"},
      {"three-byte character, one byte in", "a\xE2\x82\xAC", 3, "a"},
      {"three-byte character, two bytes in", "a\xE2\x82\xAC", 4, "a"},
      {"four-byte character, one byte in", "a\xF0\x9F\x98\x80", 3, "a"},
      {"four-byte character, two bytes in", "a\xF0\x9F\x98\x80", 4, "a"},
      {"four-byte character, three bytes in", "a\xF0\x9F\x98\x80", 5, "a"},
      {"four-byte character that fits", "a\xF0\x9F\x98\x80", 6, "a\xF0\x9F\x98\x80"},
      {"whole characters before the split kept", "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9", 6,
       "\xE3\x82\xAB"},
      {"first character split leaves nothing",
       "\xC3\x9C"
       "ber",
       2, ""},
      {"lead byte without continuation cut by bytes",
       "a\xC3"
       "Ab",
       3, "a\xC3"},
      {"overlong form cut by bytes",
       "a\xC0\x80"
       "b",
       3, "a\xC0"},
      {"encoded surrogate cut by bytes", "a\xED\xA0\x80", 3, "a\xED"},
      {"beyond U+10FFFF cut by bytes", "a\xF4\x90\x80\x80", 3, "a\xF4"},
      {"stray continuation bytes cut by bytes", "a\x80\x80\x80\x80", 4, "a\x80\x80"},
      {"character broken off at the value's end cut by bytes", "ab\xE2\x82", 4, "ab\xE2"},
  };
  std::string file = "[S]\n";
  // All cases go into one file under the keys K0, K1, and so on, in case order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    file += "K" + std::to_string(i) + "=" + cases[i].value + "\n";
  }
  WriteFile("Setting.ini", file);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CutCase& c = cases[i];
    const std::string key = "K" + std::to_string(i);
    for (const bool from_default : {false, true}) {
      SCOPED_TRACE(from_default ? "default" : "file");
      // One guard byte past the given size must still hold '#' afterwards, proving nothing was
      // written beyond the buffer.
      std::string buffer(c.size + 1, '#');
      const uint32_t n =
          GetPrivateProfileStringA("S", from_default ? "Absent" : key.c_str(), c.value.c_str(),
                                   buffer.data(), c.size, kSettingsFile);
      EXPECT_EQ(std::string(buffer.data(), n), c.expected) << c.name;
      // The written text ends with a NUL exactly at the returned count.
      EXPECT_EQ(buffer[n], '\0') << c.name;
      EXPECT_EQ(buffer[c.size], '#') << c.name << ": wrote past the buffer";
    }
  }
}

// Fits ends exactly at the limit with its two-byte character whole. Split would reach the limit
// after one byte of its character, and Split3 after two of three, so both lose that character.
TEST_F(ProfileEncodingTest, SettingTextStopsBeforeACharacterAtItsLimit) {
  const std::string fits = std::string(kMaxProfileText - 2, 'x') + "\xC3\x9C";
  const std::string split = std::string(kMaxProfileText - 1, 'x') + "\xC3\x9C";
  const std::string split3 = std::string(kMaxProfileText - 2, 'x') + "\xE2\x82\xAC";
  WriteFile("Setting.ini",
            "[Setting]\nFits=" + fits + "\nSplit=" + split + "\nSplit3=" + split3 + "\n");
  EXPECT_EQ(ReadSettingText("Setting", "Fits", ""), fits);
  EXPECT_EQ(ReadSettingText("Setting", "Split", ""), std::string(kMaxProfileText - 1, 'x'));
  EXPECT_EQ(ReadSettingText("Setting", "Split3", ""), std::string(kMaxProfileText - 2, 'x'));
}

}  // namespace
}  // namespace config
