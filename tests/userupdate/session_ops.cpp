/*
 * Turns session-log lines into short operation strings and builds the matching expected strings,
 * so a test compares two plain string lists. ParseSessionLine splits one flat JSON-like line into
 * key/value text. SessionOps dispatches on the "ev" field and hands "xfer" events to XferOp, which
 * reads the little-endian request record with Le32/Le16 and renders payloads with HexOf.
 * ExpectedOps is a chaining builder: each call appends one or more strings through Raw, and its
 * camera-level calls spell out the same set/get strings XferOp produces, with addresses written
 * low byte first by Lo and Hi.
 */
#include "session_ops.h"

#include <cstdio>
#include <stdexcept>

namespace uutest {
namespace {

// Lowercase hex of bytes[from, from+count), two digits per byte, high nibble first. A range
// running past the end is cut at the end, so an oversized count yields only what exists. Example:
// bytes 0x1F 0xA0 give "1fa0".
std::string HexOf(const std::string& bytes, size_t from, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Inverse of HexOf: each pair of hex digits becomes one byte, and a trailing odd digit is dropped.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Reads four bytes at `at` as a little-endian value: bytes 01 02 03 04 give 0x04030201.
// std::string::at throws std::out_of_range if fewer than four bytes remain.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b.at(at))) |
         static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 1))) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 2))) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 3))) << 24;
}

// Two-byte counterpart of Le32: bytes 34 12 give 0x1234.
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1))
                                                                    << 8);
}

// Bit tested in the flags word at record offset 20, in both record forms, to tell a set request
// from a get.
constexpr uint32_t kSetBit = 2;

// One "xfer" event as an operation, or "" for the halves that carry nothing of their own
// (size queries, tunnel read setups).
std::string XferOp(const std::map<std::string, std::string>& f) {
  const std::string prop = Unhex(f.at("prop"));
  const std::string data = Unhex(f.at("data"));
  const std::string reply = Unhex(f.at("reply"));
  // "hr" is written as "0x" plus eight hex digits. The request counts as failed when the first
  // digit after "0x" is 8 or above, that is, when the top bit is set. A value of any other width
  // is taken as success.
  const bool failed = f.at("hr").size() == 10 && f.at("hr")[2] >= '8';
  const std::string suffix = failed ? " fail" : "";
  const uint32_t returned = static_cast<uint32_t>(std::stoul(f.at("returned")));
  // A 32-byte record addresses a node: the selector is at offset 16 and the flags at 20, while the
  // payload travels separately in "data".
  if (prop.size() == 32) {  // node-addressed
    const uint32_t id = Le32(prop, 16);
    const uint32_t flags = Le32(prop, 20);
    if (flags & kSetBit)
      return "set" + std::to_string(id) + " " + HexOf(data, 0, data.size()) + suffix;
    // A size query answers "more data" on the normal path; anything else is worth seeing.
    if (data.empty())
      return f.at("hr") == "0x800700ea" ? "" : "sizequery" + std::to_string(id) + " " + f.at("hr");
    // A get prints the first `returned` bytes of the reply, or none when it failed.
    return "get" + std::to_string(id) + " " + HexOf(reply, 0, failed ? 0 : returned) + suffix;
  }
  // A 96-byte record carries its own payload: flags at 20, direction at 24, selector at 26,
  // payload length at 28 and payload from 32. Replies use the same layout, so a get's result is
  // read from reply offset 32 for the length stored at reply offset 28.
  if (prop.size() == 96) {  // tunnel record
    const uint32_t flags = Le32(prop, 20);
    const uint16_t direction = Le16(prop, 24);
    const uint16_t selector = Le16(prop, 26);
    const uint32_t length = Le32(prop, 28);
    if (flags & kSetBit) {
      // A set with direction 0 only prepares a read and is folded away, leaving one "get" line per
      // tunnel read. If it failed, it shows as "readsetup<selector> fail".
      if (direction == 0) return failed ? "readsetup" + std::to_string(selector) + " fail" : "";
      return "set" + std::to_string(selector) + " " + HexOf(prop, 32, length) + suffix;
    }
    // suffix.substr(1) drops the leading space, so a failed tunnel get reads, for example, "get5
    // fail" with no payload.
    if (failed) return "get" + std::to_string(selector) + " " + suffix.substr(1);
    return "get" + std::to_string(selector) + " " + HexOf(reply, 32, Le32(reply, 28));
  }
  // Any other record size falls through to here and is shown with its raw hex, so the test still
  // sees it.
  return "xfer ? " + f.at("prop");
}

}  // namespace

// Reads one flat object such as {"k":"v","n":12}. No whitespace is skipped, nested objects and
// arrays are not understood, and any structural mismatch throws std::runtime_error naming the
// line. A repeated key keeps its last value.
std::map<std::string, std::string> ParseSessionLine(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t i = 0;
  auto expect = [&](char c) {
    if (i >= line.size() || line[i] != c) throw std::runtime_error("bad session line: " + line);
    ++i;
  };
  auto read_string = [&]() {
    expect('"');
    std::string out;
    while (i < line.size() && line[i] != '"') {
      char c = line[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = line.at(i++);
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u':
          out += static_cast<char>(std::stoi(line.substr(i, 4), nullptr, 16));
          i += 4;
          break;
        default:
          out += e;
      }
    }
    expect('"');
    return out;
  };
  expect('{');
  while (i < line.size() && line[i] != '}') {
    const std::string key = read_string();
    expect(':');
    if (line.at(i) == '"') {
      fields[key] = read_string();
    } else {
      const size_t end = line.find_first_of(",}", i);
      fields[key] = line.substr(i, end - i);
      i = end;
    }
    if (line.at(i) == ',') ++i;
  }
  expect('}');
  return fields;
}

// Lines are parsed in order, and each yields at most one operation. Empty results are dropped:
// progress, debug and caption lines the filter leaves out, and the xfer halves XferOp folds away.
// A line that does not parse throws.
std::vector<std::string> SessionOps(const std::vector<std::string>& lines, OpsFilter filter) {
  std::vector<std::string> ops;
  for (const std::string& line : lines) {
    const auto f = ParseSessionLine(line);
    const std::string& ev = f.at("ev");
    std::string op;
    if (ev == "xfer") {
      op = XferOp(f);
    } else if (ev == "bind") {
      // "ok" is compared as raw text, so only the exact value 1 counts as a successful bind.
      op = f.at("ok") == "1" ? "bind 1 " + f.at("path") : "bind 0";
    } else if (ev == "release") {
      op = "release";
    } else if (ev == "sleep") {
      op = "sleep " + f.at("ms");
    } else if (ev == "progress") {
      if (filter.progress) op = "progress " + f.at("pos");
    } else if (ev == "message") {
      op = "message " + f.at("caption") + "|" + f.at("text") + "|" + f.at("style");
    } else if (ev == "debug") {
      if (filter.debug) op = "debug " + f.at("text");
    } else if (ev == "caption") {
      if (filter.caption) op = "caption " + f.at("text");
    } else if (ev == "end") {
      op = "end " + f.at("exit");
    } else {
      // An unknown event appears by its name alone; an "outcome" event, for example, becomes
      // "outcome".
      op = ev;
    }
    if (!op.empty()) ops.push_back(op);
  }
  return ops;
}

// Hex of a whole byte vector: {0xAA, 0x55} gives "aa55".
std::string Hex(const std::vector<uint8_t>& bytes) {
  return HexOf(std::string(bytes.begin(), bytes.end()), 0, bytes.size());
}

namespace {

// Lo, Hi and Byte each print one byte as two hex digits. Addresses go on the wire low byte first,
// so 0x811A is written "1a" then "81".
std::string Lo(uint16_t a) {
  return Hex({static_cast<uint8_t>(a & 0xFF)});
}
std::string Hi(uint16_t a) {
  return Hex({static_cast<uint8_t>(a >> 8)});
}
std::string Byte(uint8_t v) {
  return Hex({v});
}

}  // namespace

// Appends one literal operation. Every other builder method ends up here and returns *this for
// chaining.
ExpectedOps& ExpectedOps::Raw(const std::string& op) {
  ops.push_back(op);
  return *this;
}
ExpectedOps& ExpectedOps::Bind(const std::string& path) {
  return Raw("bind 1 " + path);
}
ExpectedOps& ExpectedOps::BindFails() {
  return Raw("bind 0");
}
ExpectedOps& ExpectedOps::Release() {
  return Raw("release");
}
ExpectedOps& ExpectedOps::Sleep(int64_t ms) {
  return Raw("sleep " + std::to_string(ms));
}
ExpectedOps& ExpectedOps::Progress(int pos) {
  return Raw("progress " + std::to_string(pos));
}
ExpectedOps& ExpectedOps::Message(const std::string& caption, const std::string& text,
                                  uint32_t style) {
  return Raw("message " + caption + "|" + text + "|" + std::to_string(style));
}

// A selector-4 request made of prefix 20, address low byte, address high byte, then the value.
// WriteRegister(0x2000, 0x03) yields "set4 20002003".
ExpectedOps& ExpectedOps::WriteRegister(uint16_t address, uint8_t value) {
  return Raw("set4 20" + Lo(address) + Hi(address) + Byte(value));
}
// A register read is two requests: a set with prefix 00 and a zero value, then a get whose reply
// repeats the address and ends with the value. ReadRegister(0x811A, 7) yields "set4 001a8100" and
// "get4 001a8107".
ExpectedOps& ExpectedOps::ReadRegister(uint16_t address, uint8_t value) {
  Raw("set4 00" + Lo(address) + Hi(address) + "00");
  return Raw("get4 00" + Lo(address) + Hi(address) + Byte(value));
}
// EEPROM bytes use selector 5, with a1 for a write and a0 for a read, in the same low/high address
// order as registers.
ExpectedOps& ExpectedOps::WriteEepromByte(uint16_t address, uint8_t value) {
  return Raw("set5 a1" + Lo(address) + Hi(address) + Byte(value));
}
ExpectedOps& ExpectedOps::ReadEepromByte(uint16_t address, uint8_t value) {
  Raw("set5 a0" + Lo(address) + Hi(address) + "00");
  return Raw("get5 a0" + Lo(address) + Hi(address) + Byte(value));
}
// The 32 data bytes go first on selector 23, behind the length byte 20 (hex for 32). Selector 24
// then names the address.
ExpectedOps& ExpectedOps::WriteEepromPageStaged(uint16_t address,
                                                const std::vector<uint8_t>& page32) {
  Raw("set23 20" + Hex(page32));
  return Raw("set24 " + Lo(address) + Hi(address) + "0020");
}
// A single request: a1, the address, the fixed length byte 20, then the data.
ExpectedOps& ExpectedOps::WriteEepromPage(uint16_t address, const std::vector<uint8_t>& page32) {
  return Raw("set24 a1" + Lo(address) + Hi(address) + "20" + Hex(page32));
}
// The set half carries 64 zero digits, a blank 32-byte payload; the get half carries the page as
// read back.
ExpectedOps& ExpectedOps::ReadEepromPage(uint16_t address, const std::vector<uint8_t>& page32) {
  Raw("set24 a0" + Lo(address) + Hi(address) + "20" + std::string(64, '0'));
  return Raw("get24 a0" + Lo(address) + Hi(address) + "20" + Hex(page32));
}
ExpectedOps& ExpectedOps::SendFlashSetup() {
  return Raw("set24 3100000100");
}
// The block size plus 4 is written to register 0x8103 first. Then selector 24 carries 51, the
// address, the size byte and the data. A 16-byte block at 0x0100 gives "set4 20038114", then
// "set24 51000110" followed by the data.
ExpectedOps& ExpectedOps::WriteFlashBlock(uint16_t address, const std::vector<uint8_t>& data) {
  const auto n = static_cast<uint8_t>(data.size());
  WriteRegister(0x8103, static_cast<uint8_t>(n + 4));
  return Raw("set24 51" + Lo(address) + Hi(address) + Byte(n) + Hex(data));
}
// Mirrors WriteFlashBlock with prefix 50. The set half carries 2*n zero digits (32 zeros for a
// 16-byte block), and the get half carries the data.
ExpectedOps& ExpectedOps::ReadFlashBlock(uint16_t address, const std::vector<uint8_t>& data) {
  const auto n = static_cast<uint8_t>(data.size());
  WriteRegister(0x8103, static_cast<uint8_t>(n + 4));
  Raw("set24 50" + Lo(address) + Hi(address) + Byte(n) + std::string(2u * n, '0'));
  return Raw("get24 50" + Lo(address) + Hi(address) + Byte(n) + Hex(data));
}
// A fixed register script runs before the three identification reads. `jedec` is split high byte
// first, so 0x123456 reads 12 at 0xB4B0, 34 at 0xB4B1 and 56 at 0xB4B2.
ExpectedOps& ExpectedOps::ReadFlashId(uint32_t jedec) {
  ReadRegister(0xB4A0, 0x00);
  WriteRegister(0xB4A0, 0x18);
  for (uint16_t reg : {0xB4A2, 0xB4A3, 0xB4A4, 0xB4AA, 0xB4AB}) WriteRegister(reg, 0x00);
  WriteRegister(0xB4AC, 0x03);
  WriteRegister(0xB4AD, 0x00);
  WriteRegister(0xB4A1, 0x9F);
  ReadRegister(0xB4AE, 0x04);
  ReadRegister(0xB4B0, static_cast<uint8_t>(jedec >> 16));
  ReadRegister(0xB4B1, static_cast<uint8_t>(jedec >> 8));
  return ReadRegister(0xB4B2, static_cast<uint8_t>(jedec));
}

}  // namespace uutest
