#include "config/profile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace config {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile file;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  file.text_.assign(text.data(), text.size());
  return file;
}

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Parse({});
  std::ostringstream content;
  content << in.rdbuf();
  // A directory opens but yields nothing readable; the stream state does not matter then.
  return Parse(content.str());
}

std::optional<std::string> ProfileFile::Lookup(std::string_view section,
                                               std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  std::string_view rest = text_;
  // Only the first section of a name counts: the search ends with the first header after it.
  bool in_section = false;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = (eol == std::string_view::npos) ? std::string_view{} : rest.substr(eol + 1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' opens a section no name matches: the keys under a broken
      // header must not be taken for keys of the section before it.
      const bool match =
          close != std::string_view::npos && EqualNoCase(Trim(line.substr(1, close - 1)), section);
      if (in_section) return std::nullopt;  // the first matching section has ended
      in_section = match;
      continue;
    }
    if (!in_section) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualNoCase(Trim(line.substr(0, eq)), key)) continue;
    return std::string(Unquote(Trim(line.substr(eq + 1))));
  }
  return std::nullopt;
}

int32_t ProfileTextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // unsigned so that overlong numbers wrap instead of overflowing
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  if (path.empty()) return out;
  const bool rooted = path.front() == '/' || path.front() == '\\';
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (rooted || drive) return out;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

namespace {

// The value as the C interface sees it: a C string ends at the first NUL byte.
std::optional<std::string> LookupFile(const char* section, const char* key, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return std::nullopt;
  auto value = ProfileFile::Load(NativePath(file)).Lookup(section, key);
  if (value) {
    const std::size_t nul = value->find('\0');
    if (nul != std::string::npos) value->resize(nul);
  }
  return value;
}

}  // namespace

int32_t GetPrivateProfileIntA(const char* section, const char* key, int32_t default_value,
                              const char* file) {
  const auto value = LookupFile(section, key, file);
  // An empty value counts as absent, as with the platform function.
  if (!value || value->empty()) return default_value;
  return ProfileTextToInt(*value);
}

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                                  char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  const auto value = LookupFile(section, key, file);
  const char* source = value ? value->c_str() : (default_value ? default_value : "");
  const std::size_t length = std::min<std::size_t>(std::strlen(source), size - 1);
  std::memcpy(buffer, source, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

int32_t ReadSettingInt(const char* section, const char* key, int32_t default_value) {
  return GetPrivateProfileIntA(section, key, default_value, kSettingsFile);
}

std::string ReadSettingText(const char* section, const char* key, const char* default_value) {
  char buffer[kMaxProfileText + 1];
  const uint32_t n =
      GetPrivateProfileStringA(section, key, default_value, buffer, sizeof buffer, kSettingsFile);
  return std::string(buffer, n);
}

}  // namespace config
