// A scratch working directory with its own Setting.ini, a simulated camera behind the recording
// layer, virtual time, recorded message boxes and the session log captured line by line.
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
#include "diag/trace.h"
#include "support/hex.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "support/wire.h"
#include "userupdate/job_params.h"
#include "userupdate/progress_view.h"

namespace uutest {

using Box = tsupport::ShownBox;
using tsupport::Hex;
using tsupport::OpsFilter;
using tsupport::RecordingBoxes;
using tsupport::Wire;

// The trace channel's monitor, switched on by a test that looks at trace lines.
class RecordingTrace final : public diag::TraceMonitor {
 public:
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class RecordingProgress final : public userupdate::ProgressView {
 public:
  void SetProgressPos(int pos) override;
  std::vector<int> positions() const;

 private:
  mutable std::mutex mu_;
  std::vector<int> positions_;
};

// Image bytes that differ from their neighbours and from 0xFF.
std::vector<uint8_t> PatternImage(uint32_t length, uint8_t seed = 3);

// The default device path of the simulated camera, and the one it has after a restart.
std::string CameraPath();
std::string RestartedPath();

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes ./Setting.ini with the given text (whole file).
  void WriteSettings(const std::string& text);
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
  // Installs a simulated camera described by camera.ini text, behind the recording layer.
  // Memories shorter than the camera's sizes are filled up with 0xFF.
  void UseCamera(const std::string& camera_ini, std::vector<uint8_t> eeprom = {},
                 std::vector<uint8_t> flash = {});
  // Puts another platform between the recording layer and the simulated camera (not owned).
  void InterposePlatform(camera::platform::Platform* platform);
  camera::sim::SimCamera& sim() { return *sim_; }
  camera::platform::Platform* sim_platform();

  std::vector<uint8_t> Eeprom(uint32_t from, uint32_t count);
  std::vector<uint8_t> Flash(uint32_t from, uint32_t count);

  // Fills UserJobParams for `image` (kept by the fixture) with the given switches.
  userupdate::UserJobParamsRecord& Params(std::vector<uint8_t> image, int need_write,
                                          int need_compare);

  std::vector<std::string> Lines() const { return capture_.lines(); }
  std::vector<std::string> Ops(OpsFilter filter = {}) const {
    return tsupport::CameraOps(Lines(), filter);
  }
  // The session log so far, as a mark to read on from with OpsSince.
  size_t Mark() const { return capture_.Mark(); }
  std::vector<std::string> OpsSince(size_t mark, OpsFilter filter = {}) const {
    return tsupport::CameraOps(capture_.Since(mark), filter);
  }
  std::vector<int> ProgressOps() const;
  // Switches the trace channel on into trace_ (off again at the end of the test).
  void CaptureTrace();

  tsupport::ScratchDir scratch_{"userupdate"};
  const std::filesystem::path& dir_ = scratch_.path();
  RecordingBoxes boxes_;
  RecordingProgress progress_;
  RecordingTrace trace_;
  diag::VirtualClock clock_;
  std::vector<uint8_t> image_;

 private:
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<camera::platform::Platform> recording_;
  tsupport::ProcessGuard process_{{.clock = &clock_, .boxes = &boxes_}};
  tsupport::SessionCapture capture_;
};

}  // namespace uutest
