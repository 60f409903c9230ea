// What the tests through the emulated USB cameras share: a umockdev bed, the USB platform
// behind the recording layer as the programs use it, virtual time that moves the bed on, and
// captured session log, trace, message boxes and notices.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/platform.h"
#include "camera/sim/sim_controller.h"
#include "camera/usb/usb_platform.h"
#include "diag/message_box.h"
#include "diag/trace.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "usb_bed.h"

namespace usbtest {

class TraceLines final : public diag::TraceMonitor {
 public:
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The USB platform made the process's platform behind the recording layer.
  void StartUsb(const camera::usb::UsbOptions& options = {});
  // A camera whose extension unit 3 answers from a simulated camera's controller.
  int AddSimCamera(CameraSpec spec, const camera::sim::ControllerDescription& description = {},
                   std::vector<uint8_t> eeprom = {}, std::vector<uint8_t> flash = {});
  std::shared_ptr<camera::sim::SimController> Controller(int id) const {
    return controllers_.at(static_cast<std::size_t>(id));
  }
  void WriteSettings(const std::string& text);

  std::vector<std::string> Lines() const { return capture_.lines(); }  // the session log
  std::vector<std::string> Xfers() const;                              // its "xfer" lines
  void ClearLines() { capture_.Clear(); }
  bool Traced(const std::string& part) const;
  std::vector<std::pair<camera::usb::Notice, std::string>> Notices() const;

  std::unique_ptr<UsbBed> bed_;
  std::unique_ptr<BedClock> clock_;
  tsupport::RecordingBoxes boxes_;
  TraceLines trace_;

 private:
  tsupport::ScratchDir scratch_{"usb_test"};
  std::optional<tsupport::ProcessGuard> process_;
  std::unique_ptr<camera::platform::Platform> usb_;
  std::unique_ptr<camera::platform::Platform> recording_;
  std::vector<std::shared_ptr<camera::sim::SimController>> controllers_;
  tsupport::SessionCapture capture_;
  mutable std::mutex mu_;
  std::vector<std::pair<camera::usb::Notice, std::string>> notices_;
};

}  // namespace usbtest
