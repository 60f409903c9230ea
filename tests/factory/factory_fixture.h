// What the factory tests share: a simulated camera behind the recording platform, virtual
// time, captured session log and message boxes, a page view that records what it is told and
// a scratch current directory (Setting.ini, Result.log). The exact session-log lines a job is
// expected to write come from tsupport::Wire.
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
#include "support/hex.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "support/wire.h"

namespace ftest {

using tsupport::Bytes;
using tsupport::Hex;
using tsupport::RecordingBoxes;
using tsupport::Wire;

// `n` bytes of a fixed pseudo-random pattern (no 0xAA 0x55 at the start).
Bytes Pattern(uint32_t n, uint32_t seed = 1);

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

  std::vector<std::string> Lines() const { return capture_.lines(); }
  std::vector<std::string> JobOps() const { return tsupport::EventOps(Lines()); }
  void ClearLines() { capture_.Clear(); }

  tsupport::ScratchDir scratch_{"factory_test"};
  const std::filesystem::path& dir_ = scratch_.path();
  diag::VirtualClock clock_;
  RecordingView view_;
  RecordingBoxes boxes_;
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<camera::platform::Platform> recording_;
  std::unique_ptr<EnumerationGate> gate_;
  tsupport::ProcessGuard process_{{.clock = &clock_, .boxes = &boxes_}};
  tsupport::SessionCapture capture_;
};

}  // namespace ftest
