// What the factory tests share: a simulated camera behind the recording platform, virtual
// time, captured session log and message boxes, a page view that records what it is told,
// a scratch current directory (Setting.ini, Result.log), and the exact session-log lines a
// job is expected to write, built from the camera operations it performs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "factory/job_params.h"
#include "factory/page_view.h"

namespace ftest {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& bytes);
// `n` bytes of a fixed pseudo-random pattern (no 0xAA 0x55 at the start).
Bytes Pattern(uint32_t n, uint32_t seed = 1);

// The exact session-log lines of a job against the simulated camera in the node-addressed
// form with extension node 2 (the simulated camera's default).
class Wire {
 public:
  std::vector<std::string> lines;

  Wire& Raw(const std::string& line);
  Wire& Bind(const std::string& path);
  Wire& BindFails();
  Wire& Release();
  Wire& Sleep(int64_t ms);
  Wire& Progress(int pos);
  Wire& Button(int enabled);
  Wire& Result(const std::string& text, const std::string& color);
  Wire& Message(const std::string& caption, const std::string& text, uint32_t style);
  Wire& Log(const std::string& text);

  Wire& Set(uint16_t selector, const Bytes& data);
  Wire& Get(uint16_t selector, const Bytes& reply);

  Wire& WriteRegister(uint16_t address, uint8_t value);
  Wire& ReadRegister(uint16_t address, uint8_t value);
  Wire& WriteEepromByte(uint16_t address, uint8_t value);
  Wire& ReadEepromByte(uint16_t address, uint8_t value);
  Wire& WriteEepromPageStaged(uint16_t address, const Bytes& page32);
  Wire& WriteEepromPage(uint16_t address, const Bytes& page32);
  Wire& ReadEepromPage(uint16_t address, const Bytes& page32);
  Wire& SendFlashSetup();
  Wire& WriteFlashBlock(uint16_t address, const Bytes& data);
  Wire& ReadFlashBlock(uint16_t address, const Bytes& data);
  // Identification with the status bit ready at the first read.
  Wire& ReadFlashId(uint32_t jedec);
};

// Reduces session lines to short operations: "set<sel> <hex>" / "get<sel> <reply hex>" (size
// queries dropped; " fail" appended to a failed request), and "<ev> <first field>" for the
// other events, e.g. "progress 50", "result NG", "sleep 1000", "log Compare failed ! \n".
std::vector<std::string> Ops(const std::vector<std::string>& lines);
// Only the register writes ("w8114=01") among the operations.
std::vector<std::string> RegisterWrites(const std::vector<std::string>& lines);

class RecordingView final : public factory::PageView {
 public:
  void SetProgressPos(int pos) override;
  void EnableReadWriteButton(bool enabled) override;
  void SetResultText(const std::string& text) override;
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingBoxes final : public diag::MessageBoxSink {
 public:
  void Show(const std::string& text, const std::string& caption, uint32_t style,
            bool owned) override;
  std::vector<std::string> shown() const;  // "CAPTION: text" (+ " [owned]")

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Lets enumerations through to the camera until a chosen one, then reports no devices.
struct EnumerationGate final : camera::platform::Platform {
  explicit EnumerationGate(camera::platform::Platform* inner) : inner(inner) {}
  camera::platform::HResult EnumVideoInputDevices(
      std::unique_ptr<camera::platform::DeviceEnumerator>* out) override {
    ++count;
    if (fail_from > 0 && count >= fail_from) return camera::platform::kFalse;
    return inner->EnumVideoInputDevices(out);
  }
  camera::platform::Platform* inner;
  int count = 0;
  int fail_from = 0;
};

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A simulated camera from camera.ini text, made the process's platform.
  void UseCamera(const std::string& camera_ini, Bytes eeprom = {}, Bytes flash = {});
  // From the `n`-th enumeration of video devices on (1-based), the system lists none.
  void FailEnumerationsFrom(int n) { gate_->fail_from = n; }
  void WriteSettings(const std::string& text);
  std::string ResultLog() const;

  // FactoryJobParams over `image` with both phases on and the recording view.
  factory::FactoryJobParamsRecord& Params(Bytes* image, int32_t need_write = 1,
                                          int32_t need_compare = 1);

  std::vector<std::string> Lines() const;
  std::vector<std::string> JobOps() const { return Ops(Lines()); }
  void ClearLines();

  std::filesystem::path dir_;
  std::filesystem::path old_dir_;
  diag::VirtualClock clock_;
  RecordingView view_;
  RecordingBoxes boxes_;
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<camera::platform::Platform> recording_;
  std::unique_ptr<EnumerationGate> gate_;
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ftest
