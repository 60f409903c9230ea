// camera.ini parsing and the memory files of a simulated camera folder.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "camera/sim/sim_controller.h"
#include "config/profile.h"

namespace camera::sim {
namespace {

constexpr std::string_view kCamera = "Camera";
constexpr std::string_view kFaults = "Faults";
constexpr int kMaxOtherDevices = 8;

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Whether a section header of this name exists (the profile reader has no such question,
// and an empty DeviceN section still lists a device).
bool HasSection(std::string_view text, std::string_view name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.empty() || line.front() != '[') continue;
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos && EqualNoCase(TrimBlanks(line.substr(1, close - 1)), name))
      return true;
  }
  return false;
}

// Decimal with an optional '-', or hexadecimal after "0x"; the whole text must be the number.
bool ParseNumber(std::string_view s, int64_t* out) {
  s = TrimBlanks(s);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Checked before the step, so that a long number cannot wrap round to a small one.
    if (value > ((uint64_t{1} << 62) - digit) / base) return false;
    value = value * base + digit;
  }
  *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

std::vector<std::string_view> SplitList(std::string_view s, char separator = ',') {
  std::vector<std::string_view> items;
  while (true) {
    const std::size_t comma = s.find(separator);
    items.push_back(TrimBlanks(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

class Reader {
 public:
  Reader(std::string_view text, std::string* error)
      : text_(text), profile_(config::ProfileFile::Parse(text)), error_(error) {}

  bool has_section(std::string_view name) const { return HasSection(text_, name); }

  // Numbers: a missing key or an empty value keeps the default.
  bool Int(std::string_view section, std::string_view key, int64_t lo, int64_t hi, int64_t* value) {
    const auto text = profile_.Lookup(section, key);
    if (!text || text->empty()) return true;
    int64_t v;
    if (!ParseNumber(*text, &v)) return Fail(section, key, *text, "not a number");
    if (v < lo || v > hi) return Fail(section, key, *text, Range(lo, hi));
    *value = v;
    return true;
  }
  template <typename T>
  bool Int(std::string_view section, std::string_view key, int64_t lo, int64_t hi, T* value) {
    int64_t v = static_cast<int64_t>(*value);
    if (!Int(section, key, lo, hi, &v)) return false;
    *value = static_cast<T>(v);
    return true;
  }
  // Flags: any number other than 0 means on.
  bool Flag(std::string_view section, std::string_view key, bool* value) {
    int64_t v = *value ? 1 : 0;
    if (!Int(section, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
             &v)) {
      return false;
    }
    *value = v != 0;
    return true;
  }
  bool Has(std::string_view section, std::string_view key) const {
    return profile_.Lookup(section, key).has_value();
  }
  // Texts: a key that is present keeps its value even when empty.
  void Text(std::string_view section, std::string_view key, std::string* value) {
    if (auto text = profile_.Lookup(section, key)) *value = std::move(*text);
  }
  template <typename T>
  bool OptionalInt(std::string_view section, std::string_view key, int64_t lo, int64_t hi,
                   std::optional<T>* value) {
    const auto text = profile_.Lookup(section, key);
    if (!text || text->empty()) return true;
    int64_t v = 0;
    if (!Int(section, key, lo, hi, &v)) return false;
    *value = static_cast<T>(v);
    return true;
  }
  // Comma-separated numbers; an empty value is an empty list.
  template <typename T>
  bool IntList(std::string_view section, std::string_view key, int64_t lo, int64_t hi,
               std::vector<T>* out) {
    const auto text = profile_.Lookup(section, key);
    if (!text || text->empty()) return true;
    for (std::string_view item : SplitList(*text)) {
      int64_t v;
      if (!ParseNumber(item, &v)) return Fail(section, key, *text, "not a list of numbers");
      if (v < lo || v > hi) return Fail(section, key, *text, "item " + Range(lo, hi));
      out->push_back(static_cast<T>(v));
    }
    return true;
  }
  // Comma-separated address:count pairs, addresses below `size`, counts -1 or more.
  bool FlipList(std::string_view section, std::string_view key, uint32_t size,
                std::vector<ReadFlip>* out) {
    const auto text = profile_.Lookup(section, key);
    if (!text || text->empty()) return true;
    for (std::string_view item : SplitList(*text)) {
      const std::size_t colon = item.find(':');
      int64_t address, count;
      if (colon == std::string_view::npos || !ParseNumber(item.substr(0, colon), &address) ||
          !ParseNumber(item.substr(colon + 1), &count)) {
        return Fail(section, key, *text, "not a list of address:count pairs");
      }
      if (address < 0 || address >= size) {
        return Fail(section, key, *text, "address " + Range(0, int64_t{size} - 1));
      }
      if (count < -1) return Fail(section, key, *text, "count below -1");
      out->push_back({static_cast<uint32_t>(address), count});
    }
    return true;
  }
  bool Firmware(std::array<uint8_t, 3>* out) {
    const auto text = profile_.Lookup(kCamera, "FirmwareVersion");
    if (!text || text->empty()) return true;
    const std::vector<std::string_view> parts = SplitList(*text, '.');
    std::array<uint8_t, 3> values{};
    bool good = parts.size() == values.size();
    for (std::size_t i = 0; good && i < values.size(); ++i) {
      int64_t v;
      good = ParseNumber(parts[i], &v) && v >= 0 && v <= 255;
      if (good) values[i] = static_cast<uint8_t>(v);
    }
    if (good) {
      *out = values;
      return true;
    }
    return Fail(kCamera, "FirmwareVersion", *text, "not three numbers 0 to 255 as in 7.5.28");
  }

 private:
  static std::string Range(int64_t lo, int64_t hi) {
    return "out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
  }
  bool Fail(std::string_view section, std::string_view key, std::string_view value,
            const std::string& why) {
    if (error_ != nullptr) {
      *error_ = "[" + std::string(section) + "] " + std::string(key) + " = \"" +
                std::string(value) + "\": " + why;
    }
    return false;
  }

  std::string_view text_;
  config::ProfileFile profile_;
  std::string* error_;
};

std::string ErrnoText(int code) {
  return std::strerror(code);
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Messages name a memory file as the folder has it, and where a link leads when it is one.
std::string Named(const MemoryFile& file) {
  return file.target == file.path ? file.path : file.path + " (linked to " + file.target + ")";
}

// Where writing `path` lands: the file at the end of its symbolic links. It need not exist: a
// dangling link is written through, as a shell's redirection would. 1 / 0 with `error`.
int FollowLinks(const std::filesystem::path& path, std::filesystem::path* target,
                std::string* error) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  std::filesystem::path at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    os::FileInfo st;
    if (const int code = os::DescribePath(at.string(), false, &st); code != 0) {
      if (code != ENOENT) {
        *error = path.string() + ": cannot be looked at (" + ErrnoText(code) + ")";
        return 0;
      }
      *target = at;
      return 1;
    }
    if (st.kind != os::Kind::kLink) {
      *target = at;
      return 1;
    }
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(at, ec);
    if (ec) {
      *error = path.string() + ": the link cannot be read (" + ec.message() + ")";
      return 0;
    }
    at = link.is_absolute() ? link : FolderOf(at) / link;
  }
  *error = path.string() + ": " + ErrnoText(ELOOP);
  return 0;
}

// Reads a whole file. 1 with the bytes; 0 with `missing` true when there is no such file, or
// with an error text (naming it `name`) when it exists but cannot be read.
int ReadWholeFile(const std::filesystem::path& path, const std::string& name, std::string* bytes,
                  bool* missing, std::string* error) {
  *missing = false;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    *missing = true;
    return 0;
  }
  if (ec || !std::filesystem::is_regular_file(status)) {
    *error = name + ": not a readable file";
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = name + ": cannot be opened (" + ErrnoText(errno) + ")";
    return 0;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *error = name + ": read error";
    return 0;
  }
  *bytes = std::move(content).str();
  return 1;
}

// A save renames a new file over the old one, which needs the folder it is in writable; a file
// without write permission is one its owner keeps from changing, so it is not replaced either.
// Both are found out before the run rather than after its job. With AT_EACCESS the check is
// the one the save's own calls will meet (os/file.h).
int CheckWritable(const MemoryFile& file, std::string* error) {
  const std::filesystem::path target(file.target);
  const std::filesystem::path folder = FolderOf(target);
  if (const int code = os::CheckFolderWritable(folder.string()); code != 0) {
    *error = Named(file) + ": its folder " + folder.string() + " cannot be written (" +
             ErrnoText(code) + "), so the memory could not be saved";
    return 0;
  }
  if (const int code = os::CheckFileWritable(target.string()); code != 0 && code != ENOENT) {
    *error = Named(file) + ": cannot be written (" + ErrnoText(code) +
             "), so the memory could not be saved";
    return 0;
  }
  return 1;
}

// "<file>.saving-" and the six letters or digits mkstemp puts in.
bool IsLeftoverName(std::string_view name, std::string_view file) {
  const std::size_t prefix = file.size() + std::strlen(kSaveMarker);
  if (name.size() != prefix + 6 || name.substr(0, file.size()) != file ||
      name.substr(file.size(), prefix - file.size()) != kSaveMarker) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Removes the temporary files killed saves of `target` left beside it. A save holds a lock on
// its temporary file until the rename: the folder's lock covers the folder, not a link's target
// that another folder may share, and a file being saved must never be taken for a leftover.
void RemoveLeftovers(const std::filesystem::path& target) {
  const std::string file = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(FolderOf(target), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path candidate = it->path();
    if (!IsLeftoverName(candidate.filename().string(), file)) continue;
    os::OpenOptions options;
    options.follow_links = false;
    os::File fd;
    os::FileInfo held, named;
    if (os::Open(candidate.string(), options, &fd) != 0 || os::Describe(fd, &held) != 0 ||
        held.kind != os::Kind::kRegular || os::Lock(fd, false) != 0) {
      continue;
    }
    // The name may have been renamed over by now; only the file that was checked goes.
    if (os::DescribePath(candidate.string(), false, &named) == 0 && named.id == held.id) {
      os::RemoveFile(candidate.string());
    }
  }
}

int LoadMemory(const std::filesystem::path& path, uint32_t size, std::string_view size_key,
               std::vector<uint8_t>* memory, MemoryFile* file, std::vector<std::string>* notes,
               std::string* error) {
  std::filesystem::path target;
  if (!FollowLinks(path, &target, error)) return 0;
  file->path = path.string();
  file->target = target.string();
  std::string bytes;
  bool missing = false;
  if (!ReadWholeFile(target, Named(*file), &bytes, &missing, error) && !missing) return 0;
  if (!CheckWritable(*file, error)) return 0;
  RemoveLeftovers(target);
  if (bytes.size() > size) {
    notes->push_back(path.string() + ": " + std::to_string(bytes.size()) +
                     " bytes; the memory is the first " + std::to_string(size) + " (" +
                     std::string(size_key) + "), the " + std::to_string(bytes.size() - size) +
                     " bytes after them are kept as they are");
    file->tail.assign(bytes.begin() + size, bytes.end());
  }
  memory->assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), size));
  memory->resize(size, 0xFF);
  file->loaded = *memory;
  return 1;
}

// Whether two paths name one file, existing or not.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  if (std::filesystem::equivalent(a, b, ec_a)) return true;
  const std::filesystem::path full_a = std::filesystem::weakly_canonical(a, ec_a);
  const std::filesystem::path full_b = std::filesystem::weakly_canonical(b, ec_b);
  return !ec_a && !ec_b && full_a == full_b;
}

// A memory written through a link onto another file of the folder would write one file twice,
// overwrite the description, or replace the lock file and so lose the lock.
int CheckDistinct(const std::filesystem::path& folder, const MemoryFile& eeprom,
                  const MemoryFile& flash, std::string* error) {
  const std::filesystem::path lock = os::JoinPath(folder.string(), kLockFile);
  const std::filesystem::path description = os::JoinPath(folder.string(), kDescriptionFile);
  for (const MemoryFile* file : {&eeprom, &flash}) {
    for (const std::filesystem::path& other : {lock, description}) {
      if (SameFile(file->target, other)) {
        *error = Named(*file) + ": the same file as " + other.string();
        return 0;
      }
    }
  }
  if (SameFile(eeprom.target, flash.target)) {
    *error = Named(flash) + ": the same file as " + Named(eeprom);
    return 0;
  }
  return 1;
}

// Writes the file whole or not at all: a temporary file beside it, flushed to disk, then
// renamed over it, then its folder flushed.
int ReplaceFile(const MemoryFile& file, const std::vector<uint8_t>& memory, std::string* error) {
  const std::filesystem::path target(file.target);
  os::File fd;
  std::string temp;
  if (const int code = os::MakeTemporary(file.target + kSaveMarker, &fd, &temp); code != 0) {
    *error = Named(file) + ": cannot create a temporary file (" + ErrnoText(code) + ")";
    return 0;
  }
  // Held until the rename (the descriptor closes after it), see RemoveLeftovers.
  os::Lock(fd, true);
  // The new file takes the old one's place, so it takes its mode and, where the system lets
  // this process, its owner. mkstemp's 0600 would hide a new memory file from other users.
  os::FileInfo old;
  const bool existed =
      os::DescribePath(file.target, true, &old) == 0 && old.kind == os::Kind::kRegular;
  if (!existed) {
    old = os::FileInfo{};
    old.mode = 0644;
    old.uid = old.gid = static_cast<uint32_t>(-1);  // the owner stays this process's
  }
  int code = os::TakeOwnerAndMode(fd, old);
  if (code == 0) code = os::WriteAll(fd, memory.data(), memory.size());
  if (code == 0) code = os::WriteAll(fd, file.tail.data(), file.tail.size());
  if (code == 0) code = os::Sync(fd);
  // Replaces the old file also on Windows, where rename() refuses an existing one.
  if (code == 0) code = os::RenameOver(temp, file.target);
  if (code != 0) {
    fd = os::File();
    os::RemoveFile(temp);
    *error = Named(file) + ": cannot be written (" + ErrnoText(code) + ")";
    return 0;
  }
  os::SyncFolder(FolderOf(target).string());
  return 1;
}

}  // namespace

int ParseCameraDescription(std::string_view ini_text, CameraDescription* out, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  CameraDescription d;
  Reader r(ini_text, error);
  ControllerDescription& c = d.controller;
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();
  r.Text(kCamera, "DevicePath", &d.device_path);
  std::string serial;
  if (r.Has(kCamera, "SerialNumber")) {
    r.Text(kCamera, "SerialNumber", &serial);
    d.serial_number = std::move(serial);
  }
  r.Text(kCamera, "CLSID", &d.clsid);
  r.Text(kCamera, "RestartPath", &d.restart_path);
  const bool ok =
      r.Flag(kCamera, "Present", &d.present) &&
      r.Int(kCamera, "Position", 0, kInt32Max, &d.position) &&
      r.Flag(kCamera, "Topology", &d.topology) && r.Int(kCamera, "Nodes", 0, 65535, &d.nodes) &&
      r.Int(kCamera, "ExtensionNode", -1, 65535, &d.extension_node) && r.Firmware(&c.firmware) &&
      r.Int(kCamera, "B007", 0, 255, &c.b007) &&
      r.Int(kCamera, "RestartAbsent", 0, kInt32Max, &d.restart_absent) &&
      r.Int(kCamera, "JedecId", 0, 0xFFFFFF, &c.jedec_id) &&
      r.Int(kCamera, "IdReadyAfter", -1, kInt32Max, &c.id_ready_after) &&
      r.Int(kCamera, "EepromSize", 1, kMaxMemorySize, &c.eeprom_size) &&
      r.Int(kCamera, "FlashSize", 1, kMaxMemorySize, &c.flash_size) &&
      r.Int(kCamera, "LatencyUs", 0, 60'000'000, &d.latency_us) &&
      r.Flag(kCamera, "Strict", &c.strict) &&
      r.IntList(kFaults, "FailCalls", 1, int64_t{1} << 62, &d.fail_calls) &&
      r.IntList(kFaults, "FailRegisterWrites", 0, 0xFFFF, &c.fail_register_writes) &&
      r.FlipList(kFaults, "EepromReadFlips", c.eeprom_size, &c.eeprom_read_flips) &&
      r.FlipList(kFaults, "FlashReadFlips", c.flash_size, &c.flash_read_flips) &&
      r.OptionalInt(kFaults, "FlashReplyCount", 0, 255, &c.flash_reply_count) &&
      r.Flag(kFaults, "SizeQuerySuccess", &d.size_query_success) &&
      r.OptionalInt(kFaults, "ReplyBytes", 0, kUint32Max, &d.reply_bytes) &&
      r.Flag(kFaults, "NoControl", &d.no_control) && r.Flag(kFaults, "BindFails", &d.bind_fails) &&
      r.Flag(kFaults, "IgnoreWrites", &c.ignore_writes);
  if (!ok) return 0;
  for (int i = 1; i <= kMaxOtherDevices; ++i) {
    const std::string section = "Device" + std::to_string(i);
    if (!r.has_section(section)) continue;
    OtherDevice dev;
    r.Text(section, "DevicePath", &dev.device_path);
    r.Text(section, "CLSID", &dev.clsid);
    r.Text(section, "SerialNumber", &dev.serial_number);
    r.Text(section, "BusPort", &dev.bus_port);
    if (!r.Flag(section, "BagFails", &dev.bag_fails) || !r.Flag(section, "NoPath", &dev.no_path)) {
      return 0;
    }
    d.devices.push_back(std::move(dev));
  }
  std::sort(d.fail_calls.begin(), d.fail_calls.end());
  *out = std::move(d);
  return 1;
}

int FolderLock::Acquire(const std::string& dir, FolderLock* out, std::string* error) {
  const std::string path = os::JoinPath(dir, kLockFile);
  // The lock needs no write access, so a lock file another user created serves as well. Opened
  // without waiting: a FIFO of that name must not hang the run.
  FolderLock lock;
  os::OpenOptions options;
  options.create = true;
  options.follow_links = false;
  if (const int code = os::Open(path, options, &lock.file_); code != 0) {
    *error = "simulated camera folder " + dir + ": its lock file " + path + " cannot be opened (" +
             ErrnoText(code) + ")";
    return 0;
  }
  os::FileInfo st;
  if (os::Describe(lock.file_, &st) != 0 || st.kind != os::Kind::kRegular) {
    *error = "simulated camera folder " + dir + ": its lock file " + path + " is not a file";
    return 0;
  }
  // A lock of the open file, not of the process: two opens within one process exclude each
  // other as well.
  if (const int code = os::Lock(lock.file_, false); code != 0) {
    *error = code == EWOULDBLOCK ? "simulated camera folder " + dir +
                                       " is in use by another run (it holds " + path + ")"
                                 : "simulated camera folder " + dir + ": its lock file " + path +
                                       " cannot be locked (" + ErrnoText(code) + ")";
    return 0;
  }
  *out = std::move(lock);
  return 1;
}

namespace {

// 1 when `dir` is a folder; else 0 with the refusal in `error`.
int IsFolder(const std::string& dir, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(dir), ec)) return 1;
  *error = "simulated camera folder " + dir + " does not exist or is not a folder";
  return 0;
}

}  // namespace

int LoadSimFolder(const std::string& dir, SimFolder* out, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  const std::filesystem::path folder(dir);
  if (!IsFolder(dir, error)) return 0;
  SimFolder loaded;
  // camera.ini is never written, so a folder whose description is bad is refused before it
  // is locked (and before a lock file is made in it).
  if (!ReadSimDescription(dir, &loaded.description, error)) return 0;
  if (!FolderLock::Acquire(dir, &loaded.lock, error)) return 0;
  const ControllerDescription& c = loaded.description.controller;
  if (!LoadMemory(os::JoinPath(dir, kEepromFile), c.eeprom_size, "EepromSize", &loaded.eeprom,
                  &loaded.eeprom_file, &loaded.notes, error) ||
      !LoadMemory(os::JoinPath(dir, kFlashFile), c.flash_size, "FlashSize", &loaded.flash,
                  &loaded.flash_file, &loaded.notes, error) ||
      !CheckDistinct(folder, loaded.eeprom_file, loaded.flash_file, error)) {
    return 0;
  }
  *out = std::move(loaded);
  return 1;
}

int ReadSimDescription(const std::string& dir, CameraDescription* out, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  const std::filesystem::path folder(dir);
  if (!IsFolder(dir, error)) return 0;
  std::string ini;
  bool missing = false;
  const std::filesystem::path ini_path = os::JoinPath(dir, kDescriptionFile);
  if (!ReadWholeFile(ini_path, ini_path.string(), &ini, &missing, error) && !missing) return 0;
  if (!ParseCameraDescription(ini, out, error)) {
    *error = ini_path.string() + ": " + *error;
    return 0;
  }
  return 1;
}

std::string DefaultSerialNumber(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(dir, ec);
  if (ec) full = dir;
  full = full.lexically_normal();
  // "DIR/" names DIR as well; its last part is then empty.
  if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) {
    full = full.parent_path();
  }
  std::string name = full.filename().string();
  for (char& c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  constexpr std::size_t kMaxSerial = 64;
  if (name.size() > kMaxSerial) name.resize(kMaxSerial);
  return name.empty() ? std::string("sim") : name;
}

int SaveMemoryFile(MemoryFile* file, const std::vector<uint8_t>& memory, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  // An unchanged memory leaves its file alone: a missing file stays missing, and a run that
  // only read the camera does not race another program's use of the file.
  if (memory == file->loaded) return 1;
  if (!ReplaceFile(*file, memory, error)) return 0;
  file->loaded = memory;
  return 1;
}

}  // namespace camera::sim
