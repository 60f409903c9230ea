/*
 * Writes the session log as one JSON object per line, either to a file descriptor or to a
 * callback, with the target, its ownership and the first write error kept as shared state behind
 * log_mutex. Each event function returns at once unless a log is open, then builds its object with
 * Line, which starts with the event name and appends named fields, and Emit hands the finished
 * text to Write. Write adds the newline only on the descriptor path and stops after the first
 * error. JsonString and Hex encode text and bytes for every field.
 */
#include "diag/session_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diag/notes.h"
#include "os/file.h"

namespace diag::session {
namespace {

std::mutex log_mutex;
int log_fd = -1;
// Only a descriptor passed as owned is closed by Close; a borrowed one is left to its caller.
bool log_fd_owned = false;
std::function<void(const std::string&)> log_callback;
// True while a descriptor or a non-empty callback is the target; every event checks it through
// IsOpen before building a line.
bool log_open = false;
// The first write error; once a line is lost, no later line is written, so the log never
// goes on past a hole.
int log_error = 0;

int WriteAll(int fd, const char* data, std::size_t n) {
  return os::WriteAll(fd, data, n);
}

// The line and its newline go out in one WriteAll call under the lock, so lines from several
// threads never interleave. The callback also runs with log_mutex held, so it must not log again
// itself.
void Write(const std::string& line) {
  std::lock_guard lock(log_mutex);
  if (log_fd >= 0) {
    if (log_error != 0) return;
    std::string whole = line;
    whole += '\n';
    log_error = WriteAll(log_fd, whole.data(), whole.size());
  } else if (log_callback) {
    log_callback(line);
  }
}

// Builds one object; every object starts with its "ev" field.
class Line {
 public:
  // Names and string values pass through JsonString; Raw inserts its text unchanged, so that text
  // must already be valid JSON.
  explicit Line(std::string_view ev) : text_("{\"ev\":") { text_ += JsonString(ev); }
  Line& Str(std::string_view name, std::string_view value) {
    Name(name);
    text_ += JsonString(value);
    return *this;
  }
  Line& Int(std::string_view name, int64_t value) {
    Name(name);
    text_ += std::to_string(value);
    return *this;
  }
  Line& Raw(std::string_view name, std::string_view json) {
    Name(name);
    text_ += json;
    return *this;
  }
  void Emit() {
    text_ += '}';
    Write(text_);
  }

 private:
  void Name(std::string_view name) {
    text_ += ',';
    text_ += JsonString(name);
    text_ += ':';
  }
  std::string text_;
};

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len;
  uint32_t min;
  uint32_t cp;
  // Lead bytes C0, C1 and F5 upward are refused outright; the checks below reject cut-off
  // sequences, bad continuation bytes, overlong forms, values past 10FFFF and surrogates. Example:
  // E2 82 AC builds 0x20AC, at least 0x800, so length 3; ED A0 80 builds 0xD800 and gives 0.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Replaces any earlier target without closing it, so an owned descriptor from before needs Close
// first; a negative fd leaves the log closed.
void OpenFd(int fd, bool owned) {
  std::lock_guard lock(log_mutex);
  log_callback = nullptr;
  log_fd = fd;
  log_fd_owned = owned && fd >= 0;
  log_error = 0;
  log_open = fd >= 0;
}

void OpenCallback(std::function<void(const std::string&)> line_sink) {
  std::lock_guard lock(log_mutex);
  log_fd = -1;
  log_fd_owned = false;
  log_error = 0;
  log_callback = std::move(line_sink);
  log_open = static_cast<bool>(log_callback);
}

// A recorded write error wins over the close result: after a failed write the answer is 0 with
// that write's text even if closing succeeds. All state is cleared either way.
int Close(std::string* error) {
  std::lock_guard lock(log_mutex);
  int code = log_error;
  if (log_fd >= 0 && log_fd_owned) {
    const int close_code = os::File(log_fd).Close();
    if (code == 0) code = close_code;
  }
  log_fd = -1;
  log_fd_owned = false;
  log_error = 0;
  log_callback = nullptr;
  log_open = false;
  if (code != 0 && error != nullptr) *error = SystemErrorText(code);
  return code == 0 ? 1 : 0;
}

bool IsOpen() {
  std::lock_guard lock(log_mutex);
  return log_open;
}

void Bind(int ok, std::string_view path) {
  if (!IsOpen()) return;
  Line("bind").Int("ok", ok).Str("path", path).Emit();
}

void Release() {
  if (!IsOpen()) return;
  Line("release").Emit();
}

void Xfer(std::string_view prop, std::string_view data, std::string_view reply, int32_t hr,
          uint32_t returned) {
  if (!IsOpen()) return;
  char hr_text[16];
  // The result code is printed as its unsigned 32-bit pattern, so -1 shows as 0xffffffff.
  std::snprintf(hr_text, sizeof hr_text, "0x%08" PRIx32, static_cast<uint32_t>(hr));
  Line("xfer")
      .Str("prop", Hex(prop))
      .Str("data", Hex(data))
      .Str("reply", Hex(reply))
      .Str("hr", hr_text)
      .Int("returned", returned)
      .Emit();
}

void Sleep(int64_t ms) {
  if (!IsOpen()) return;
  Line("sleep").Int("ms", ms).Emit();
}

void Message(std::string_view caption, std::string_view text, uint32_t style) {
  if (!IsOpen()) return;
  Line("message").Str("caption", caption).Str("text", text).Int("style", style).Emit();
}

void Progress(int pos) {
  if (!IsOpen()) return;
  Line("progress").Int("pos", pos).Emit();
}

void Button(int enabled) {
  if (!IsOpen()) return;
  Line("button").Int("enabled", enabled).Emit();
}

void Result(std::string_view text, uint32_t color) {
  if (!IsOpen()) return;
  // Eight bytes hold "#", six digits and the terminator. Example: 0x00336699 gives red 99, green
  // 66, blue 33, written "#996633".
  char rgb[8];
  // COLORREF keeps red in the low byte.
  std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", static_cast<unsigned>(color & 0xFF),
                static_cast<unsigned>((color >> 8) & 0xFF),
                static_cast<unsigned>((color >> 16) & 0xFF));
  Line("result").Str("text", text).Str("color", rgb).Emit();
}

void Caption(std::string_view text) {
  if (!IsOpen()) return;
  Line("caption").Str("text", text).Emit();
}

void Log(std::string_view text) {
  if (!IsOpen()) return;
  Line("log").Str("text", text).Emit();
}

void Debug(std::string_view text) {
  if (!IsOpen()) return;
  Line("debug").Str("text", text).Emit();
}

void Outcome(std::string_view result, const outcome::Note& note,
             const std::vector<std::pair<std::string, std::string>>& overrides) {
  if (!IsOpen()) return;
  Line line("outcome");
  line.Str("result", result)
      .Str("reason", outcome::Code(note.reason))
      .Str("detail", outcome::DetailLine(note));
  if (note.address) line.Int("address", *note.address);
  if (note.expected) line.Str("expected", Hex(*note.expected));
  if (note.found) line.Str("found", Hex(*note.found));
  // Only attempt becomes its own field; the total reaches the log inside the detail line built by
  // DetailLine.
  if (note.attempt) line.Int("attempt", *note.attempt);
  if (note.hr) {
    char hr_text[16];
    std::snprintf(hr_text, sizeof hr_text, "0x%08" PRIx32, static_cast<uint32_t>(*note.hr));
    line.Str("hr", hr_text);
  }
  // Overrides become a nested object in the order given; a key given twice is written twice.
  if (!overrides.empty()) {
    std::string object = "{";
    for (const auto& [key, value] : overrides) {
      if (object.size() > 1) object += ',';
      object += JsonString(key);
      object += ':';
      object += JsonString(value);
    }
    object += '}';
    line.Raw("overrides", object);
  }
  line.Emit();
}

void End(int exit_code) {
  if (!IsOpen()) return;
  Line("end").Int("exit", exit_code).Emit();
}

// Two lower-case digits per byte, high nibble first: bytes 0A FF give "0aff".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::string JsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = Utf8SequenceLength(text, i);
    // Valid multi-byte UTF-8 is copied unchanged; length 1 means ASCII and length 0 means a stray
    // byte, both handled by the switch.
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, and bytes that are not UTF-8 (taken as Latin-1), as \u00XX.
        if (c < 0x20 || len == 0) {
          out += "\\u00";
          out.push_back(kDigits[c >> 4]);
          out.push_back(kDigits[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace diag::session
