/*
 * Builds, call by call, the session-log lines a job against the simulated camera is expected to
 * write, and beside them the op strings CameraOps should read back from those lines. Every builder
 * ends in Add, which always keeps the line but keeps the op only when one is given, so lines that
 * CameraOps folds away or filters out (size queries, debug lines) carry no op. Camera operations
 * come down to Set and Get on a selector, and those come down to XferLine with the property record
 * from NodeProp. Higher calls such as ReadFlashId are sequences of register writes and reads.
 */
#include "support/wire.h"

#include "diag/session_log.h"

namespace tsupport {

namespace {

using diag::session::JsonString;

// The node-addressed property record of the simulated camera (extension node 2).
std::string NodeProp(uint16_t selector, bool get) {
  // The record is these 16 fixed bytes followed by four 32-bit values, each low byte first:
  // selector, direction flags, node 2, zero. Selector 4 as a set hexes to the fixed part, then
  // 04000000 02000010 02000000 00000000.
  Bytes prop = {0x52, 0x1f, 0x6e, 0x3c, 0x0d, 0x7a, 0x89, 0x4b,
                0x9e, 0x14, 0xd2, 0x5b, 0x07, 0xa8, 0xc6, 0xf3};
  const uint32_t flags = get ? 0x10000001u : 0x10000002u;
  for (uint32_t v : {static_cast<uint32_t>(selector), flags, 2u, 0u}) {
    for (int i = 0; i < 4; ++i) prop.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return Hex(prop);
}

// Takes the head by value and appends the tail to it, so a braced request head can be put in front
// of a page or a block.
Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Addresses go on the wire low byte first: 0x8114 gives 0x14, then 0x81.
uint8_t Lo(uint16_t a) {
  return static_cast<uint8_t>(a);
}
uint8_t Hi(uint16_t a) {
  return static_cast<uint8_t>(a >> 8);
}

}  // namespace

// Joins the fields in the recording layer's order with no escaping, so each argument goes in
// exactly as passed; returned is written as a bare number.
std::string XferLine(const std::string& prop_hex, const std::string& data_hex,
                     const std::string& reply_hex, const std::string& hr, size_t returned) {
  return "{\"ev\":\"xfer\",\"prop\":\"" + prop_hex + "\",\"data\":\"" + data_hex +
         "\",\"reply\":\"" + reply_hex + "\",\"hr\":\"" + hr +
         "\",\"returned\":" + std::to_string(returned) + "}";
}

// An empty op adds the line alone, which is how folded or filtered lines stay out of ops.
Wire& Wire::Add(std::string line, std::string op) {
  lines.push_back(std::move(line));
  if (!op.empty()) ops.push_back(std::move(op));
  return *this;
}

Wire& Wire::Bind(const std::string& path) {
  return Add("{\"ev\":\"bind\",\"ok\":1,\"path\":" + JsonString(path) + "}", "bind 1 " + path);
}
// The failed bind writes an empty path, and its op has no path after "bind 0".
Wire& Wire::BindFails() {
  return Add("{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}", "bind 0");
}
Wire& Wire::Release() {
  return Add("{\"ev\":\"release\"}", "release");
}
Wire& Wire::Sleep(int64_t ms) {
  return Add("{\"ev\":\"sleep\",\"ms\":" + std::to_string(ms) + "}", "sleep " + std::to_string(ms));
}
Wire& Wire::Progress(int pos) {
  return Add("{\"ev\":\"progress\",\"pos\":" + std::to_string(pos) + "}",
             "progress " + std::to_string(pos));
}
Wire& Wire::Button(int enabled) {
  return Add("{\"ev\":\"button\",\"enabled\":" + std::to_string(enabled) + "}", "button");
}
// Only the text is escaped here. The op is just the event name, as CameraOps gives for events it
// does not spell out (Button and Log work the same way).
Wire& Wire::Result(const std::string& text, const std::string& color) {
  return Add("{\"ev\":\"result\",\"text\":" + JsonString(text) + ",\"color\":\"" + color + "\"}",
             "result");
}
Wire& Wire::Message(const std::string& caption, const std::string& text, uint32_t style) {
  return Add("{\"ev\":\"message\",\"caption\":" + JsonString(caption) +
                 ",\"text\":" + JsonString(text) + ",\"style\":" + std::to_string(style) + "}",
             "message " + caption + "|" + text + "|" + std::to_string(style));
}
Wire& Wire::Log(const std::string& text) {
  return Add("{\"ev\":\"log\",\"text\":" + JsonString(text) + "}", "log");
}

// A set is a single line with hr 0x00000000 and returned 0.
Wire& Wire::Set(uint16_t selector, const Bytes& data) {
  return Add(XferLine(NodeProp(selector, false), Hex(data), "", "0x00000000", 0),
             "set" + std::to_string(selector) + " " + Hex(data));
}
// A get writes two lines with the same record. The first is a size query with empty data and
// reply, hr 0x800700ea and returned set to the reply length. The second is the read, with zeroed
// data of that length. Only the read carries an op.
Wire& Wire::Get(uint16_t selector, const Bytes& reply) {
  const std::string prop = NodeProp(selector, true);
  Add(XferLine(prop, "", "", "0x800700ea", reply.size()), "");
  return Add(XferLine(prop, Hex(Bytes(reply.size(), 0)), Hex(reply), "0x00000000", reply.size()),
             "get" + std::to_string(selector) + " " + Hex(reply));
}

// A first data byte of 0x20 writes the register; ReadRegister uses 0x00 instead.
Wire& Wire::WriteRegister(uint16_t a, uint8_t v) {
  return Set(4, {0x20, Lo(a), Hi(a), v});
}
// For 0x8114 and 0x01, the set sends 00148100 and the get replies 00148101, which gives the ops
// "set4 00148100" and "get4 00148101".
Wire& Wire::ReadRegister(uint16_t a, uint8_t v) {
  Set(4, {0x00, Lo(a), Hi(a), 0x00});
  return Get(4, {0x00, Lo(a), Hi(a), v});
}
Wire& Wire::WriteEepromByte(uint16_t a, uint8_t v) {
  // The debug line carries no op, because CameraOps drops debug lines unless its filter asks for
  // them.
  Add("{\"ev\":\"debug\",\"text\":\"bmControls = 161\\n\"}", "");
  return Set(5, {0xA1, Lo(a), Hi(a), v});
}
Wire& Wire::ReadEepromByte(uint16_t a, uint8_t v) {
  Add("{\"ev\":\"debug\",\"text\":\"bmControls = 160\\n\"}", "");
  Set(5, {0xA0, Lo(a), Hi(a), 0x00});
  return Get(5, {0xA0, Lo(a), Hi(a), v});
}
Wire& Wire::WriteEepromPageStaged(uint16_t a, const Bytes& page32) {
  // The staged form sends the page to selector 23 behind 0x20 (33 bytes), then sends only the
  // address, 0x00 and 0x20 to selector 24.
  Set(23, Cat({0x20}, page32));
  return Set(24, {Lo(a), Hi(a), 0x00, 0x20});
}
Wire& Wire::WriteEepromPage(uint16_t a, const Bytes& page32) {
  // The direct form carries the 4-byte head and the page in one set, which makes 36 bytes for a
  // 32-byte page.
  return Set(24, Cat({0xA1, Lo(a), Hi(a), 0x20}, page32));
}
Wire& Wire::ReadEepromPage(uint16_t a, const Bytes& page32) {
  // The read setup sends zeros of the page's length; the get's reply then holds the head and the
  // page.
  Set(24, Cat({0xA0, Lo(a), Hi(a), 0x20}, Bytes(32, 0)));
  return Get(24, Cat({0xA0, Lo(a), Hi(a), 0x20}, page32));
}
Wire& Wire::SendFlashSetup() {
  return Set(24, {0x31, 0x00, 0x00, 0x01, 0x00});
}
Wire& Wire::WriteFlashBlock(uint16_t a, const Bytes& data) {
  // The fourth head byte is the block's length. For {1, 2, 3} at 0x100, register 0x8103 gets 7
  // (head plus data), then selector 24 gets 51000103010203.
  const auto n = static_cast<uint8_t>(data.size());
  WriteRegister(0x8103, static_cast<uint8_t>(n + 4));
  return Set(24, Cat({0x51, Lo(a), Hi(a), n}, data));
}
Wire& Wire::ReadFlashBlock(uint16_t a, const Bytes& data) {
  const auto n = static_cast<uint8_t>(data.size());
  WriteRegister(0x8103, static_cast<uint8_t>(n + 4));
  Set(24, Cat({0x50, Lo(a), Hi(a), n}, Bytes(n, 0)));
  return Get(24, Cat({0x50, Lo(a), Hi(a), n}, data));
}
// Reads 0xB4A0 and writes the setup registers. The single 0xB4AE read returns 0x04, so the status
// is ready at once. The last three reads give the identification high byte first: 0xEF4013 yields
// 0xEF, 0x40, 0x13.
Wire& Wire::ReadFlashId(uint32_t jedec) {
  ReadRegister(0xB4A0, 0x00);
  WriteRegister(0xB4A0, 0x18);
  for (uint16_t r : {0xB4A2, 0xB4A3, 0xB4A4, 0xB4AA, 0xB4AB}) WriteRegister(r, 0x00);
  WriteRegister(0xB4AC, 0x03);
  WriteRegister(0xB4AD, 0x00);
  WriteRegister(0xB4A1, 0x9F);
  ReadRegister(0xB4AE, 0x04);
  ReadRegister(0xB4B0, static_cast<uint8_t>(jedec >> 16));
  ReadRegister(0xB4B1, static_cast<uint8_t>(jedec >> 8));
  return ReadRegister(0xB4B2, static_cast<uint8_t>(jedec));
}

}  // namespace tsupport
