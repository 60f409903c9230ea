// Common fixture of the camera tests: a scratch working directory (the settings file is read
// from there), the process-wide records reset, virtual time, and everything the channel says
// captured: trace lines, message boxes, debugger lines and session-log events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "diag/debug_output.h"
#include "diag/message_box.h"
#include "diag/session_log.h"
#include "diag/texts.h"
#include "diag/trace.h"
#include "fake_camera.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "support/wire.h"

namespace camera::testing {

using Box = tsupport::ShownBox;
using tsupport::Wire;

// A box as the camera layer shows it: no owner, caption "ERROR", stop icon.
inline Box ErrorBox(const char* text) {
  return {"ERROR", text, 0x10, false};
}

class CapturingMonitor final : public diag::TraceMonitor {
 public:
  std::vector<std::string> lines;
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override {
    // The record carries the text and its NUL.
    EXPECT_EQ(record.dwData, 0u);
    ASSERT_GE(record.cbData, 1u);
    EXPECT_EQ(record.lpData[record.cbData - 1], '\0');
    lines.emplace_back(record.lpData, record.cbData - 1);
  }
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::SetThreadLastError(0, "");
    diag::SetDebugOutputSink([this](const std::string& line) { debug_.push_back(line); });
  }

  void TearDown() override {
    diag::SetDebugOutputSink(nullptr);
    process_.End();
  }

  void WriteSettings(const std::string& text) { scratch_.Write("Setting.ini", text); }

  // Events of one kind, whole lines.
  std::vector<std::string> Events(const std::string& ev) const {
    std::vector<std::string> out;
    const std::string head = "{\"ev\":\"" + ev + "\"";
    for (const std::string& e : capture_.lines()) {
      if (e.rfind(head, 0) == 0) out.push_back(e);
    }
    return out;
  }

  // Events without the caption, sleep and debug kinds (the binding and transfer story).
  std::vector<std::string> CameraEvents() const {
    std::vector<std::string> out;
    for (const std::string& e : capture_.lines()) {
      if (e.rfind("{\"ev\":\"bind\"", 0) == 0 || e.rfind("{\"ev\":\"release\"", 0) == 0 ||
          e.rfind("{\"ev\":\"xfer\"", 0) == 0 || e.rfind("{\"ev\":\"message\"", 0) == 0)
        out.push_back(e);
    }
    return out;
  }

  FakeController& Controller(std::size_t device = 0) { return *fake_.devices[device].controller; }
  const std::vector<std::string>& Traces() const { return monitor_.lines; }
  bool Traced(const std::string& line) const {
    return std::find(monitor_.lines.begin(), monitor_.lines.end(), line) != monitor_.lines.end();
  }

  tsupport::ScratchDir scratch_{"camera_test"};
  const std::filesystem::path& dir_ = scratch_.path();
  FakePlatform fake_;
  diag::VirtualClock clock_;
  CapturingMonitor monitor_;
  tsupport::RecordingBoxes boxes_;
  std::vector<std::string> debug_;
  tsupport::ProcessGuard process_{
      {.clock = &clock_, .boxes = &boxes_, .platform = &fake_, .trace = &monitor_}};
  tsupport::SessionCapture capture_;
};

}  // namespace camera::testing
