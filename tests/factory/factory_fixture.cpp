#include "factory_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/recording.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/session_log.h"
#include "factory/result_color.h"
#include "process/process_state.h"

namespace ftest {

namespace {

// The node-addressed property record of the simulated camera (extension node 2).
std::string NodeProp(uint16_t selector, bool get) {
  Bytes prop = {0x52, 0x1f, 0x6e, 0x3c, 0x0d, 0x7a, 0x89, 0x4b,
                0x9e, 0x14, 0xd2, 0x5b, 0x07, 0xa8, 0xc6, 0xf3};
  const uint32_t flags = get ? 0x10000001u : 0x10000002u;
  for (uint32_t v : {static_cast<uint32_t>(selector), flags, 2u, 0u}) {
    for (int i = 0; i < 4; ++i) prop.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return Hex(prop);
}

std::string Xfer(const std::string& prop, const std::string& data, const std::string& reply,
                 const std::string& hr, size_t returned) {
  return "{\"ev\":\"xfer\",\"prop\":\"" + prop + "\",\"data\":\"" + data + "\",\"reply\":\"" +
         reply + "\",\"hr\":\"" + hr + "\",\"returned\":" + std::to_string(returned) + "}";
}

Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

uint8_t Lo(uint16_t a) {
  return static_cast<uint8_t>(a);
}
uint8_t Hi(uint16_t a) {
  return static_cast<uint8_t>(a >> 8);
}

// One JSON Lines object as (name, value) pairs, strings unescaped, numbers as written.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 1;
  auto read_string = [&]() {
    std::string s;
    ++i;  // opening quote
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        if (e == 'n') {
          s += '\n';
        } else if (e == 'r') {
          s += '\r';
        } else if (e == 't') {
          s += '\t';
        } else if (e == 'u' && i + 4 < line.size()) {
          s += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
        } else {
          s += e;
        }
      } else {
        s += line[i];
      }
      ++i;
    }
    ++i;  // closing quote
    return s;
  };
  while (i < line.size() && line[i] == '"') {
    std::string name = read_string();
    ++i;  // colon
    std::string value;
    if (line[i] == '"') {
      value = read_string();
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
    }
    out.emplace_back(std::move(name), std::move(value));
    if (i < line.size() && line[i] == ',') ++i;
  }
  return out;
}

}  // namespace

std::string Hex(const Bytes& bytes) {
  return diag::session::Hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes Pattern(uint32_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  if (n > 0) out[0] = 0x12;
  if (n > 1) out[1] = 0x34;
  return out;
}

Wire& Wire::Raw(const std::string& line) {
  lines.push_back(line);
  return *this;
}
Wire& Wire::Bind(const std::string& path) {
  return Raw("{\"ev\":\"bind\",\"ok\":1,\"path\":" + diag::session::JsonString(path) + "}");
}
Wire& Wire::BindFails() {
  return Raw("{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}");
}
Wire& Wire::Release() {
  return Raw("{\"ev\":\"release\"}");
}
Wire& Wire::Sleep(int64_t ms) {
  return Raw("{\"ev\":\"sleep\",\"ms\":" + std::to_string(ms) + "}");
}
Wire& Wire::Progress(int pos) {
  return Raw("{\"ev\":\"progress\",\"pos\":" + std::to_string(pos) + "}");
}
Wire& Wire::Button(int enabled) {
  return Raw("{\"ev\":\"button\",\"enabled\":" + std::to_string(enabled) + "}");
}
Wire& Wire::Result(const std::string& text, const std::string& color) {
  return Raw("{\"ev\":\"result\",\"text\":" + diag::session::JsonString(text) + ",\"color\":\"" +
             color + "\"}");
}
Wire& Wire::Message(const std::string& caption, const std::string& text, uint32_t style) {
  return Raw("{\"ev\":\"message\",\"caption\":" + diag::session::JsonString(caption) +
             ",\"text\":" + diag::session::JsonString(text) +
             ",\"style\":" + std::to_string(style) + "}");
}
Wire& Wire::Log(const std::string& text) {
  return Raw("{\"ev\":\"log\",\"text\":" + diag::session::JsonString(text) + "}");
}

Wire& Wire::Set(uint16_t selector, const Bytes& data) {
  return Raw(Xfer(NodeProp(selector, false), Hex(data), "", "0x00000000", 0));
}
Wire& Wire::Get(uint16_t selector, const Bytes& reply) {
  const std::string prop = NodeProp(selector, true);
  Raw(Xfer(prop, "", "", "0x800700ea", reply.size()));
  return Raw(Xfer(prop, Hex(Bytes(reply.size(), 0)), Hex(reply), "0x00000000", reply.size()));
}

Wire& Wire::WriteRegister(uint16_t a, uint8_t v) {
  return Set(4, {0x20, Lo(a), Hi(a), v});
}
Wire& Wire::ReadRegister(uint16_t a, uint8_t v) {
  Set(4, {0x00, Lo(a), Hi(a), 0x00});
  return Get(4, {0x00, Lo(a), Hi(a), v});
}
Wire& Wire::WriteEepromByte(uint16_t a, uint8_t v) {
  Raw("{\"ev\":\"debug\",\"text\":\"bmControls = 161\\n\"}");
  return Set(5, {0xA1, Lo(a), Hi(a), v});
}
Wire& Wire::ReadEepromByte(uint16_t a, uint8_t v) {
  Raw("{\"ev\":\"debug\",\"text\":\"bmControls = 160\\n\"}");
  Set(5, {0xA0, Lo(a), Hi(a), 0x00});
  return Get(5, {0xA0, Lo(a), Hi(a), v});
}
Wire& Wire::WriteEepromPageStaged(uint16_t a, const Bytes& page32) {
  Set(23, Cat({0x20}, page32));
  return Set(24, {Lo(a), Hi(a), 0x00, 0x20});
}
Wire& Wire::WriteEepromPage(uint16_t a, const Bytes& page32) {
  return Set(24, Cat({0xA1, Lo(a), Hi(a), 0x20}, page32));
}
Wire& Wire::ReadEepromPage(uint16_t a, const Bytes& page32) {
  Set(24, Cat({0xA0, Lo(a), Hi(a), 0x20}, Bytes(32, 0)));
  return Get(24, Cat({0xA0, Lo(a), Hi(a), 0x20}, page32));
}
Wire& Wire::SendFlashSetup() {
  return Set(24, {0x31, 0x00, 0x00, 0x01, 0x00});
}
Wire& Wire::WriteFlashBlock(uint16_t a, const Bytes& data) {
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

std::vector<std::string> Ops(const std::vector<std::string>& lines) {
  std::vector<std::string> ops;
  for (const std::string& line : lines) {
    const auto fields = Fields(line);
    if (fields.empty()) continue;
    const std::string& ev = fields[0].second;
    if (ev != "xfer") {
      std::string op = ev;
      for (size_t k = 1; k < fields.size(); ++k) op += " " + fields[k].second;
      ops.push_back(op);
      continue;
    }
    const std::string prop = fields[1].second;
    const std::string data = fields[2].second;
    const std::string reply = fields[3].second;
    const bool failed = fields[4].second != "0x00000000" && fields[4].second != "0x800700ea";
    const int selector = std::stoi(prop.substr(32, 2), nullptr, 16);
    const bool get = prop.substr(40, 2) == "01";
    if (get && data.empty()) {
      if (failed) ops.push_back("get" + std::to_string(selector) + " fail");
      continue;  // the size query
    }
    std::string op = (get ? "get" : "set") + std::to_string(selector) + " " + (get ? reply : data);
    if (failed) op += " fail";
    ops.push_back(op);
  }
  return ops;
}

std::vector<std::string> RegisterWrites(const std::vector<std::string>& lines) {
  std::vector<std::string> writes;
  for (const std::string& op : Ops(lines)) {
    // "set4 20" lo hi value
    if (op.rfind("set4 20", 0) != 0 || op.size() < 13) continue;
    writes.push_back("w" + op.substr(9, 2) + op.substr(7, 2) + "=" + op.substr(11, 2) +
                     op.substr(13));
  }
  return writes;
}

void RecordingView::SetProgressPos(int pos) {
  std::lock_guard lock(mutex_);
  calls_.push_back("progress " + std::to_string(pos));
}
void RecordingView::EnableReadWriteButton(bool enabled) {
  std::lock_guard lock(mutex_);
  calls_.push_back(enabled ? "button on" : "button off");
}
void RecordingView::SetResultText(const std::string& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("result " + text);
}
std::vector<std::string> RecordingView::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingBoxes::Show(const std::string& text, const std::string& caption, uint32_t /*style*/,
                          bool owned) {
  std::lock_guard lock(mutex_);
  shown_.push_back(caption + ": " + text + (owned ? " [owned]" : ""));
}
std::vector<std::string> RecordingBoxes::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FactoryTest::SetUp() {
  old_dir_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "factory_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::current_path(dir_);
  diag::SetClock(&clock_);
  diag::SetMessageBoxSink(&boxes_);
  process::ResetProcessState();
  diag::session::OpenCallback([this](const std::string& line) {
    std::lock_guard lock(lines_mutex_);
    lines_.push_back(line);
  });
}

void FactoryTest::TearDown() {
  diag::session::Close();
  process::ResetProcessState();
  camera::platform::SetPlatform(nullptr);
  gate_.reset();
  recording_.reset();
  sim_.reset();
  diag::SetMessageBoxSink(nullptr);
  diag::SetClock(nullptr);
  std::error_code ec;
  std::filesystem::current_path(old_dir_, ec);
  std::filesystem::remove_all(dir_, ec);
}

void FactoryTest::UseCamera(const std::string& camera_ini, Bytes eeprom, Bytes flash) {
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom),
                                                 std::move(flash));
  ASSERT_TRUE(sim_) << error;
  recording_ = camera::MakeRecordingPlatform(sim_.get());
  gate_ = std::make_unique<EnumerationGate>(recording_.get());
  camera::platform::SetPlatform(gate_.get());
}

void FactoryTest::WriteSettings(const std::string& text) {
  std::ofstream(dir_ / "Setting.ini", std::ios::binary | std::ios::trunc) << text;
}

std::string FactoryTest::ResultLog() const {
  std::ifstream in(dir_ / "Result.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

factory::FactoryJobParamsRecord& FactoryTest::Params(Bytes* image, int32_t need_write,
                                                     int32_t need_compare) {
  auto& p = factory::FactoryJobParams;
  p.window = &view_;
  p.image = image->data();
  p.length = static_cast<uint32_t>(image->size());
  p.NeedWriteEEPROM = need_write;
  p.NeedCompare = need_compare;
  p.CompareTimes = 1;
  return p;
}

std::vector<std::string> FactoryTest::Lines() const {
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

void FactoryTest::ClearLines() {
  std::lock_guard lock(lines_mutex_);
  lines_.clear();
}

}  // namespace ftest
