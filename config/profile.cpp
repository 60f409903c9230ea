#include "config/profile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "os/file.h"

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

struct NoCaseHash {
  std::size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) {
      h ^= static_cast<unsigned char>(LowerAscii(c));
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

struct NoCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
};

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<uint32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), &out);
        i += 2;
        continue;
      }
    }
    AppendUtf8((u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u, &out);
  }
  // Half a code unit at the end is as broken as an unpaired surrogate.
  if (i < bytes.size()) AppendUtf8(kReplacement, &out);
  return out;
}

// Length of the well-formed UTF-8 sequence starting at s (at most `avail` bytes), 0 if none.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t avail) {
  const unsigned char c = s[0];
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte; later ones are 80..BF
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (avail < n || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// How many of `length` bytes fit in `limit` bytes without splitting a UTF-8 character. Bytes
// that are no well-formed UTF-8 are cut where the limit falls, as the byte count says.
std::size_t CutLength(const char* text, std::size_t length, std::size_t limit) {
  if (length <= limit) return length;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
    const std::size_t start = limit - back;
    if ((s[start] & 0xC0) == 0x80) continue;  // a continuation byte: the lead lies further back
    return Utf8SequenceLength(s + start, length - start) > back ? start : limit;
  }
  return limit;
}

}  // namespace

struct ProfileFile::Index {
  using Keys = std::unordered_map<std::string_view, std::string_view, NoCaseHash, NoCaseEqual>;

  // The views below point into `text`, so an Index never moves once built.
  std::string text;
  std::unordered_map<std::string_view, Keys, NoCaseHash, NoCaseEqual> sections;
};

ProfileFile ProfileFile::Parse(std::string_view text) {
  auto index = std::make_shared<Index>();
  index->text.assign(text.data(), text.size());
  std::string_view rest = index->text;
  if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) rest.remove_prefix(kUtf8Bom.size());
  // Only the first section of a name is ever looked at, and in it the first key of a name;
  // later ones are kept out of the index so that a lookup finds what a scan from the top would.
  Index::Keys* keys = nullptr;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = (eol == std::string_view::npos) ? std::string_view{} : rest.substr(eol + 1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without ']' opens a section no name matches: the keys under a broken
      // header must not be taken for keys of the section before it.
      keys = nullptr;
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      auto [it, fresh] = index->sections.try_emplace(Trim(line.substr(1, close - 1)));
      if (fresh) keys = &it->second;
      continue;
    }
    if (keys == nullptr) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    keys->try_emplace(Trim(line.substr(0, eq)), Unquote(Trim(line.substr(eq + 1))));
  }
  ProfileFile file;
  file.index_ = std::move(index);
  return file;
}

std::optional<std::string> ProfileFile::Lookup(std::string_view section,
                                               std::string_view key) const {
  if (!index_) return std::nullopt;
  const auto s = index_->sections.find(Trim(section));
  if (s == index_->sections.end()) return std::nullopt;
  const auto k = s->second.find(Trim(key));
  if (k == s->second.end()) return std::nullopt;
  return std::string(k->second);
}

std::string ProfileTextFromBytes(std::string bytes) {
  const std::string_view view = bytes;
  if (view.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(view.substr(2), false);
  if (view.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(view.substr(2), true);
  return bytes;
}

namespace {

// What tells one version of a file from another without reading it.
struct FileStamp {
  os::FileId id;
  uint64_t size = 0;
  int64_t modified_ns = 0;

  static FileStamp Of(const os::FileInfo& info) { return {info.id, info.size, info.modified_ns}; }
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileBytes {
  std::string bytes;
  FileStamp stamp;
  bool stable = false;  // the file did not change while it was read
};

// Reads a regular file whole. A pipe is not read: opening one without a writer would wait
// for ever, so the file is opened without waiting and looked at first.
int ReadRegularFile(const std::string& path, FileBytes* out) {
  os::File file;
  if (os::OpenForReading(path, &file) != 0) return 0;
  os::FileInfo before;
  if (os::Describe(file, &before) != 0 || before.kind != os::Kind::kRegular) return 0;
  std::string bytes;
  int ok = 1;
  try {
    bytes.resize(static_cast<std::size_t>(before.size) + 1);
    std::size_t used = 0;
    for (;;) {
      // One spare byte beyond the size seen: reading it means the file has grown meanwhile.
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      std::size_t n = 0;
      if (os::ReadSome(file, bytes.data() + used, bytes.size() - used, &n) != 0) {
        ok = 0;
        break;
      }
      if (n == 0) break;
      used += n;
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    ok = 0;
  }
  os::FileInfo after;
  const bool stat_after = os::Describe(file, &after) == 0;
  file = os::File();
  if (!ok) return 0;
  out->bytes = std::move(bytes);
  out->stamp = FileStamp::Of(before);
  out->stable = stat_after && FileStamp::Of(after) == out->stamp;
  return 1;
}

// A modification time this close to the moment of reading may be shared by an edit that is
// yet to come: file systems keep times in steps of up to two seconds (FAT), and even the
// nanosecond ones step with the kernel's coarse clock. Such a file is parsed but not kept.
constexpr int64_t kSettleSeconds = 2;

bool SettledBefore(int64_t modified_ns, int64_t now_ns) {
  return modified_ns <= now_ns - kSettleSeconds * 1000000000;
}

// Parsed files by the path they were read under. The stamp is checked on every use, so a
// relative path read from another current directory is simply read again.
class ProfileCache {
 public:
  ProfileFile Get(const std::string& path) {
    os::FileInfo st;
    if (os::DescribePath(path, true, &st) == 0 && st.kind == os::Kind::kRegular) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = entries_.find(path);
      if (it != entries_.end() && it->second.stamp == FileStamp::Of(st)) return it->second.file;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    FileBytes read;
    if (!ReadRegularFile(path, &read)) {
      Forget(path);
      return ProfileFile::Parse({});
    }
    const FileStamp stamp = read.stamp;
    const bool keep = read.stable && SettledBefore(stamp.modified_ns, now);
    // Parsing a large file takes long; other readers must not wait for it.
    ProfileFile file = ProfileFile::Parse(ProfileTextFromBytes(std::move(read.bytes)));
    if (!keep) {
      Forget(path);
      return file;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Station and camera paths are few; a caller cycling through many must not grow this.
    if (entries_.size() >= kMaxFiles && entries_.find(path) == entries_.end()) entries_.clear();
    entries_.insert_or_assign(path, Entry{stamp, file});
    return file;
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(path);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  static constexpr std::size_t kMaxFiles = 16;
  struct Entry {
    FileStamp stamp;
    ProfileFile file;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  FileBytes read;
  if (!ReadRegularFile(path, &read)) return Parse({});
  return Parse(ProfileTextFromBytes(std::move(read.bytes)));
}

void ResetProfileCache() {
  Cache().Clear();
}

int CheckProfileReadable(const std::string& path, std::string* reason) {
  const std::string native = NativePath(path);
  const auto fail = [reason](const char* text) {
    if (reason != nullptr) *reason = text;
    return 0;
  };
  // Opened as the reads open it, so that the answer is theirs.
  os::File file;
  if (const int code = os::OpenForReading(native, &file); code != 0) {
    return fail(os::ErrorText(code).c_str());
  }
  os::FileInfo st;
  if (const int code = os::Describe(file, &st); code != 0) return fail(os::ErrorText(code).c_str());
  if (st.kind == os::Kind::kDirectory) return fail(os::ErrorText(EISDIR).c_str());
  if (st.kind != os::Kind::kRegular) return fail("Not a regular file");
  if (reason != nullptr) reason->clear();
  return 1;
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
  auto value = Cache().Get(NativePath(file)).Lookup(section, key);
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
  const std::size_t length = CutLength(source, std::strlen(source), size - 1);
  std::memcpy(buffer, source, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

namespace {

struct SettingsSource {
  std::mutex mutex;
  std::string file;  // "" for kSettingsFile
  std::vector<SettingOverride> overrides;
  std::vector<ProfileFile> parsed;  // one a key, so the file's rules apply to each
};

SettingsSource& Source() {
  static SettingsSource source;
  return source;
}

// Under one lock: the override of the key when there is one, else the file to read it from.
std::optional<std::string> Resolve(const char* section, const char* key, std::string* file) {
  SettingsSource& s = Source();
  std::lock_guard lock(s.mutex);
  if (section != nullptr && key != nullptr) {
    // The last override of a key wins.
    for (auto it = s.parsed.rbegin(); it != s.parsed.rend(); ++it) {
      if (auto value = it->Lookup(section, key)) return value;
    }
  }
  *file = s.file.empty() ? std::string(kSettingsFile) : s.file;
  return std::nullopt;
}

}  // namespace

void SetSettingsFile(const std::string& path) {
  SettingsSource& s = Source();
  std::lock_guard lock(s.mutex);
  s.file = path;
}

std::string SettingsFile() {
  SettingsSource& s = Source();
  std::lock_guard lock(s.mutex);
  return s.file.empty() ? std::string(kSettingsFile) : s.file;
}

void SetSettingOverrides(std::vector<SettingOverride> overrides) {
  std::vector<ProfileFile> parsed;
  for (const SettingOverride& o : overrides) {
    parsed.push_back(ProfileFile::Parse("[" + o.section + "]\n" + o.key + "=" + o.value + "\n"));
  }
  SettingsSource& s = Source();
  std::lock_guard lock(s.mutex);
  s.overrides = std::move(overrides);
  s.parsed = std::move(parsed);
}

std::vector<SettingOverride> SettingOverrides() {
  SettingsSource& s = Source();
  std::lock_guard lock(s.mutex);
  return s.overrides;
}

int ParseSettingOverride(std::string_view text, SettingOverride* out, std::string* error) {
  const auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return 0;
  };
  if (text.find_first_of("\r\n") != std::string_view::npos) return fail("a line end in it");
  const std::size_t dot = text.find('.');
  const std::size_t equals = text.find('=');
  if (dot == std::string_view::npos || equals == std::string_view::npos || equals < dot) {
    return fail("expected SECTION.KEY=VALUE");
  }
  // Names lose their blanks as the file's do; the value is kept as given (it is read later
  // with the file's rules).
  const auto trim = [](std::string_view part) {
    const std::size_t first = part.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string();
    return std::string(part.substr(first, part.find_last_not_of(" \t") - first + 1));
  };
  SettingOverride parsed{trim(text.substr(0, dot)), trim(text.substr(dot + 1, equals - dot - 1)),
                         std::string(text.substr(equals + 1))};
  if (parsed.section.empty() || parsed.key.empty()) return fail("expected SECTION.KEY=VALUE");
  if (parsed.section.find_first_of("[]") != std::string::npos) {
    return fail("a bracket in the section");
  }
  if (out != nullptr) *out = std::move(parsed);
  return 1;
}

void ResetSettingsSource() {
  SetSettingsFile("");
  SetSettingOverrides({});
}

int32_t ReadSettingInt(const char* section, const char* key, int32_t default_value) {
  std::string file;
  if (const auto value = Resolve(section, key, &file)) {
    return value->empty() ? default_value : ProfileTextToInt(*value);
  }
  return GetPrivateProfileIntA(section, key, default_value, file.c_str());
}

std::string ReadSettingText(const char* section, const char* key, const char* default_value) {
  std::string file;
  if (const auto value = Resolve(section, key, &file)) {
    const std::size_t length = CutLength(value->c_str(), value->size(), kMaxProfileText);
    return value->substr(0, length);
  }
  char buffer[kMaxProfileText + 1];
  const uint32_t n =
      GetPrivateProfileStringA(section, key, default_value, buffer, sizeof buffer, file.c_str());
  return std::string(buffer, n);
}

}  // namespace config
