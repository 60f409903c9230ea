// What the DirectShow tests share: DShowPlatform over a fake system (fake_com.h) installed as
// the process's platform behind the recording layer, in a scratch working directory, with
// virtual time, recorded message boxes and the session log captured. A test ends with every
// fake COM object released.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/dshow/dshow_platform.h"
#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "fake_com.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace dshowtest {

// The "xfer" lines among session-log lines: the requests as the transport sent them.
std::vector<std::string> XferLines(const std::vector<std::string>& lines);
// Every call the fake filters had, as xfer lines.
std::vector<std::string> ComWire(const FakeSystem& system);

class DShowTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // The simulated camera described by camera.ini text lists the fake system's devices.
  void UseCamera(const std::string& camera_ini, Bytes eeprom = {}, Bytes flash = {});
  // The fake system lists these devices.
  void UseDevices(std::vector<FakeDevice> devices);

  std::vector<std::string> Lines() const { return capture_.lines(); }

  tsupport::ScratchDir scratch_{"dshow_test"};
  diag::VirtualClock clock_;
  tsupport::RecordingBoxes boxes_;
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<camera::dshow::DShowPlatform> dshow_;
  std::unique_ptr<camera::platform::Platform> recording_;
  tsupport::ProcessGuard process_{{.clock = &clock_, .boxes = &boxes_}};
  tsupport::SessionCapture capture_;

 private:
  void Install();
};

}  // namespace dshowtest
