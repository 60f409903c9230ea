/*
 * Captures session-log lines in memory and turns them into short operation strings for assertions.
 * The constructor routes each logged line into lines_ under a mutex, and Mark with Since lets a
 * test look only at lines logged after a chosen point. CameraOps and EventOps parse each line with
 * ParseLine and read fields as text with Field. Both render transfers as get and set strings built
 * from their hex payloads.
 */
#include "support/session_capture.h"

#include <algorithm>
#include <cstdint>

#include "diag/session_log.h"
#include "support/hex.h"

namespace tsupport {

SessionCapture::SessionCapture() {
  diag::session::OpenCallback([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

SessionCapture::~SessionCapture() {
  // This runs before lines_ and mutex_ are destroyed, and the callback reaches both through
  // `this`.
  diag::session::Close();
}

std::vector<std::string> SessionCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t SessionCapture::Mark() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::string> SessionCapture::Since(std::size_t mark) const {
  std::lock_guard lock(mutex_);
  if (mark >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(mark), lines_.end()};
}

void SessionCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

nlohmann::ordered_json ParseLine(const std::string& line) {
  // Invalid JSON throws a parse error. ordered_json keeps fields in logged order, which EventOps
  // relies on when it appends values.
  nlohmann::ordered_json event = nlohmann::ordered_json::parse(line);
  if (!event.is_object()) {
    throw nlohmann::json::type_error::create(302, "session line is not an object: " + line,
                                             nullptr);
  }
  return event;
}

namespace {

std::string Text(const nlohmann::ordered_json& value) {
  // Strings come back without quotes and other values as JSON text, so the number 5 gives "5".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

uint32_t Le32(const Bytes& b, std::size_t at) {
  // Uses at(), so a buffer that is too short throws out_of_range. The bytes 01 00 00 00 give 1.
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// `count` bytes from `from` (fewer where the bytes end) as hex.
std::string HexPart(const Bytes& bytes, std::size_t from, std::size_t count) {
  // For 10 bytes, from 8 with count 4 gives the last 2 bytes.
  if (from >= bytes.size()) return "";
  const std::size_t n = std::min(count, bytes.size() - from);
  return Hex(bytes.data() + from, n);
}

constexpr uint32_t kSetBit = 2;

// One "xfer" event as a camera operation, or "" for the halves that carry nothing of their
// own (size queries, tunnel read setups).
std::string XferCameraOp(const nlohmann::ordered_json& f) {
  const Bytes prop = Unhex(Field(f, "prop"));
  const Bytes data = Unhex(Field(f, "data"));
  const Bytes reply = Unhex(Field(f, "reply"));
  const std::string hr = Field(f, "hr");
  // hr is "0x" plus eight hex digits. A first digit of 8 or above (9 and a to f included) means
  // the top bit is set, which marks an HRESULT failure.
  const bool failed = hr.size() == 10 && hr[2] >= '8';
  const std::string suffix = failed ? " fail" : "";
  const auto returned = static_cast<uint32_t>(std::stoul(Field(f, "returned")));
  if (prop.size() == 32) {  // node-addressed
    const uint32_t id = Le32(prop, 16);
    const uint32_t flags = Le32(prop, 20);
    if (flags & kSetBit) return "set" + std::to_string(id) + " " + Hex(data) + suffix;
    // A size query answers "more data" on the normal path; anything else is worth seeing.
    if (data.empty()) return hr == "0x800700ea" ? "" : "sizequery" + std::to_string(id) + " " + hr;
    // A failed get shows no reply bytes, giving "get5  fail" with two spaces. Otherwise only the
    // first `returned` bytes of the reply appear.
    return "get" + std::to_string(id) + " " + HexPart(reply, 0, failed ? 0 : returned) + suffix;
  }
  if (prop.size() == 96) {  // tunnel record
    const uint32_t flags = Le32(prop, 20);
    const uint16_t direction = Le16(prop, 24);
    const uint16_t selector = Le16(prop, 26);
    const uint32_t length = Le32(prop, 28);
    if (flags & kSetBit) {
      if (direction == 0) return failed ? "readsetup" + std::to_string(selector) + " fail" : "";
      // The record's own length at offset 28 bounds the data taken from offset 32.
      return "set" + std::to_string(selector) + " " + HexPart(prop, 32, length) + suffix;
    }
    if (failed) return "get" + std::to_string(selector) + " fail";
    // The reply uses the same layout, so its length at 28 picks the bytes after 32. A reply
    // shorter than 32 bytes throws in Le32.
    return "get" + std::to_string(selector) + " " + HexPart(reply, 32, Le32(reply, 28));
  }
  return "xfer ? " + Field(f, "prop");
}

}  // namespace

std::string Field(const nlohmann::ordered_json& event, const std::string& name) {
  return Text(event.at(name));
}

std::vector<std::string> CameraOps(const std::vector<std::string>& lines, OpsFilter filter) {
  std::vector<std::string> ops;
  for (const std::string& line : lines) {
    const auto f = ParseLine(line);
    const std::string ev = Field(f, "ev");
    std::string op;
    if (ev == "xfer") {
      op = XferCameraOp(f);
    } else if (ev == "bind") {
      op = Field(f, "ok") == "1" ? "bind 1 " + Field(f, "path") : "bind 0";
    } else if (ev == "release") {
      op = "release";
    } else if (ev == "sleep") {
      op = "sleep " + Field(f, "ms");
    } else if (ev == "progress") {
      if (filter.progress) op = "progress " + Field(f, "pos");
    } else if (ev == "message") {
      op = "message " + Field(f, "caption") + "|" + Field(f, "text") + "|" + Field(f, "style");
    } else if (ev == "debug") {
      if (filter.debug) op = "debug " + Field(f, "text");
    } else if (ev == "caption") {
      if (filter.caption) op = "caption " + Field(f, "text");
    } else if (ev == "end") {
      op = "end " + Field(f, "exit");
    } else {
      op = ev;
    }
    // Events the filter leaves out give an empty op and are dropped. Unknown events pass through
    // as their name.
    if (!op.empty()) ops.push_back(op);
  }
  return ops;
}

std::vector<std::string> EventOps(const std::vector<std::string>& lines) {
  std::vector<std::string> ops;
  for (const std::string& line : lines) {
    const auto f = ParseLine(line);
    const std::string ev = Field(f, "ev");
    if (ev != "xfer") {
      std::string op = ev;
      // {"ev":"sleep","ms":5} becomes "sleep 5".
      for (const auto& [name, value] : f.items()) {
        if (name != "ev") op += " " + Text(value);
      }
      ops.push_back(op);
      continue;
    }
    const std::string prop = Field(f, "prop");
    const std::string hr = Field(f, "hr");
    // Unlike CameraOps, any hr other than success or the size query's code counts as failed.
    const bool failed = hr != "0x00000000" && hr != "0x800700ea";
    // The node record's selector (its low byte) and whether the flags ask for a get.
    const int selector = std::stoi(prop.substr(32, 2), nullptr, 16);
    const bool get = prop.substr(40, 2) == "01";
    if (get && Field(f, "data").empty()) {
      if (failed) ops.push_back("get" + std::to_string(selector) + " fail");
      continue;  // the size query
    }
    std::string op =
        (get ? "get" : "set") + std::to_string(selector) + " " + Field(f, get ? "reply" : "data");
    if (failed) op += " fail";
    ops.push_back(op);
  }
  return ops;
}

}  // namespace tsupport
