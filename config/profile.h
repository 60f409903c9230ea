// Reading of Windows-style profile (INI) files with the semantics the settings rely on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Longest text a profile read hands back (the reader's buffer is 260 bytes, NUL included).
inline constexpr std::size_t kMaxProfileText = 259;

// The settings file every reader names; it means "Setting.ini" in the current directory.
inline constexpr char kSettingsFile[] = ".\\Setting.ini";

// A parsed snapshot of one profile file. Section and key names match without regard to
// ASCII letter case; the first matching section and key win; blanks around names and
// values are dropped; lines starting with ';' or '#' are comments; a value in matching
// quotes loses them; LF and CR LF line ends; a UTF-8 byte-order mark is ignored; lines
// without '=' are ignored. Copies share one immutable parse and may be used from any thread.
class ProfileFile {
 public:
  static ProfileFile Parse(std::string_view text);
  // Reads the file now, its bytes taken as ProfileTextFromBytes does; a file that cannot be
  // read (missing, unreadable, or no regular file) parses as empty.
  static ProfileFile Load(const std::string& path);

  // The raw value of the first matching key of the first matching section; nullopt if absent.
  std::optional<std::string> Lookup(std::string_view section, std::string_view key) const;

 private:
  struct Index;

  std::shared_ptr<const Index> index_;
};

// The text of a profile file's bytes, as the platform reads it: UTF-16 little or big endian
// with its byte-order mark becomes UTF-8 (an unpaired surrogate or a final odd byte becomes
// U+FFFD); any other bytes are the text unchanged.
std::string ProfileTextFromBytes(std::string bytes);

// Integer conversion of a profile value: optional blanks, an optional minus sign, decimal
// digits, stopping at the first other character; no digits gives 0. A leading '+' is
// accepted like the minus sign; "0x" reads as 0 (the digits stop at the 'x'). The result
// wraps to 32 bits as the platform function's unsigned result does.
int32_t ProfileTextToInt(std::string_view text);

// Maps a path the settings name to the local file system. ".\Setting.ini" and any other
// relative path written with backslashes (as files made on Windows have) become
// slash-separated relative paths; other paths are returned unchanged.
std::string NativePath(std::string_view path);

// The two profile operations of the platform, over `file` (a Windows-style name is mapped
// with NativePath). Every call sees the file as it is at that moment; the parse of a file is
// kept and used again while the file's device, inode, size and modification time stay the
// same, and only once that time lies a few seconds in the past (a second edit within the
// file system's time granularity would otherwise go unseen).
int32_t GetPrivateProfileIntA(const char* section, const char* key, int32_t default_value,
                              const char* file);
// Copies the value (or the default) into `buffer` of `size` bytes, cut to size-1 bytes and
// NUL-terminated; returns the number of bytes copied. Where the cut would fall inside a
// well-formed UTF-8 sequence it falls before that sequence instead.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                                  char* buffer, uint32_t size, const char* file);

// Forgets every kept parse; for tests, which reuse paths and inode numbers across cases.
void ResetProfileCache();

// Whether the settings reads can open `path` (mapped with NativePath): 1 when it names a
// regular file, symbolic links followed, that opens for reading; otherwise 0 with the
// system's error text in `reason` ("Not a regular file" for a pipe or device).
int CheckProfileReadable(const std::string& path, std::string* reason);

// The settings of the run. By default the reads below see kSettingsFile as it stands; a
// program may name another file and override single keys for the run (the station's
// --settings and --set). An override is read with the file's rules (blanks around the value
// dropped, matching quotes removed, an empty value counts as absent for a number); a later
// override of the same key replaces an earlier one.
struct SettingOverride {
  std::string section;
  std::string key;
  std::string value;
};
// "" goes back to kSettingsFile.
void SetSettingsFile(const std::string& path);
// The file the reads see, as a program names it to a person (kSettingsFile when none chosen).
std::string SettingsFile();
void SetSettingOverrides(std::vector<SettingOverride> overrides);
std::vector<SettingOverride> SettingOverrides();
// "SECTION.KEY=VALUE": the section up to the first '.', the key up to the first '='. 0 with
// the reason in `error` when a part is missing or a line end would break the file's form.
int ParseSettingOverride(std::string_view text, SettingOverride* out, std::string* error);
// Back to kSettingsFile without overrides (tests, process::ResetProcessState).
void ResetSettingsSource();

// Convenience forms over the run's settings (SettingsFile with the overrides). ReadSettingText
// cuts at kMaxProfileText.
int32_t ReadSettingInt(const char* section, const char* key, int32_t default_value);
std::string ReadSettingText(const char* section, const char* key, const char* default_value);

}  // namespace config
