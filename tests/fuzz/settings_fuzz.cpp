// Feeds arbitrary bytes to the settings reader as a whole Setting.ini: the profile parser and
// its lookups, the integer conversion, the buffer-filling text read with small buffers, and the
// typed reads of both sections. Besides the sanitizers, it checks what the readers promise:
// texts cut to the buffer and NUL-terminated, no line end inside a value, the corrections the
// typed reads make (CompareTimes at least 1, ChipType 0 to 2, counts at most 20).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/profile.h"
#include "config/settings.h"
#include "family/family.h"
#include "fuzz_util.h"

namespace {

// Names as the readers ask for them, in other letter cases and blanks, and empty ones.
constexpr std::string_view kSections[] = {"Setting", "UserUpdate", " setting ", ""};
constexpr std::string_view kKeys[] = {
    "FactoryMode", "BinFilePath",    "VIDPID", "Eeprom_Arn_cmd_Num", "chiptype", "",
    "=",           "key with blanks"};

// A whole text read with a buffer of `size` bytes: cut to size - 1 and NUL-terminated, the
// cut text a prefix of the uncut one, nothing written past the buffer (ASan watches the heap
// block, which is exactly `size` bytes).
void CheckTextRead(const char* section, const char* key, const char* file,
                   const std::string& whole) {
  for (uint32_t size : {1u, 2u, 9u, 260u}) {
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), 'X', size);
    const uint32_t n =
        config::GetPrivateProfileStringA(section, key, "dflt", buffer.get(), size, file);
    FUZZ_CHECK(n < size);
    FUZZ_CHECK(buffer[n] == '\0');
    FUZZ_CHECK(std::strlen(buffer.get()) == n);
    FUZZ_CHECK(whole.compare(0, n, buffer.get(), n) == 0);
  }
}

void CheckCommandList(const config::CommandList& list) {
  FUZZ_CHECK(list.count <= config::kCommandEntries);
}

void CheckLists(const config::FamilyCommandLists& lists) {
  FUZZ_CHECK(lists.pre.size() == lists.post.size());
  for (const config::CommandList& list : lists.pre) CheckCommandList(list);
  for (const config::CommandList& list : lists.post) CheckCommandList(list);
}

uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const config::ProfileFile profile = config::ProfileFile::Parse(text);
  for (std::string_view section : kSections) {
    for (std::string_view key : kKeys) {
      const auto value = profile.Lookup(section, key);
      if (!value) continue;
      // A value never reaches past its line.
      FUZZ_CHECK(value->find('\n') == std::string::npos);
      config::ProfileTextToInt(*value);
    }
  }

  // The conversion of a number it printed itself gives the number back.
  int32_t number = 0;
  if (size >= sizeof number) std::memcpy(&number, data, sizeof number);
  FUZZ_CHECK(config::ProfileTextToInt(std::to_string(number)) == number);
  config::ProfileTextToInt(text);

  fuzzutil::InScratchDir([&] {
    fuzzutil::WriteWholeFile("Setting.ini", data, size);
    for (const char* section : {"Setting", "UserUpdate"}) {
      for (const char* key : {"VIDPID", "BinFilePath"}) {
        char whole[1 << 12];
        config::GetPrivateProfileStringA(section, key, "dflt", whole, sizeof whole,
                                         config::kSettingsFile);
        CheckTextRead(section, key, config::kSettingsFile, whole);
      }
    }
    // The typed reads open the file once per key (some 280 times for both sections), which
    // under the sanitizers costs as much as everything else together: one input in 32 takes
    // them, chosen by the content so that a saved input reproduces its run.
    if (Fnv1a(text) % 32 != 0) return;
    const config::FactorySettings factory = config::ReadFactorySettings(family::SettingsWords());
    FUZZ_CHECK(factory.CompareTimes >= 1);
    FUZZ_CHECK(factory.ChipType >= 0 && factory.ChipType <= 2);
    FUZZ_CHECK(factory.BinFilePath.size() <= config::kMaxProfileText);
    FUZZ_CHECK(factory.BinFilePath.find('\0') == std::string::npos);
    CheckLists(factory.lists);

    const config::UserUpdateSettings user = config::ReadUserUpdateSettings(family::SettingsWords());
    FUZZ_CHECK(user.CompareTimes >= 1);
    FUZZ_CHECK(user.ChipType >= 0 && user.ChipType <= 2);
    FUZZ_CHECK(user.ChipType == user.ChipTypeRead || user.ChipType == 0);
    FUZZ_CHECK(user.BinFilePath.size() <= config::kMaxProfileText);
    CheckLists(user.lists);
  });
  return 0;
}
