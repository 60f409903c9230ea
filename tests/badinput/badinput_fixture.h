// What the bad-input tests share: a fresh current directory (Setting.ini, images), virtual
// time, recorded message boxes, the process-wide records back at their start values, and a
// simulated camera as the platform.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"

namespace badinput {

using Bytes = std::vector<uint8_t>;

// `n` bytes that differ from their neighbours, from 0xFF and from the signature 0xAA 0x55.
Bytes Pattern(uint32_t n, uint8_t seed = 1);
using tsupport::ReadFile;
using tsupport::RecordingBoxes;
using tsupport::WriteFile;

// Runs `load` (which opens `fifo` for reading) on its own thread and makes sure it cannot hang
// the test: when the loader waits in open() for a writer that never comes, a writer is made to
// appear and vanish, which lets the open return. Returns whether the loader had to be freed
// that way.
#ifndef _WIN32
bool RunFreeingFifo(const std::filesystem::path& fifo, const std::function<void()>& load);
#endif

class BadInputTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // A simulated camera from camera.ini text with the given memories, made the platform.
  camera::sim::SimCamera& UseCamera(const std::string& camera_ini, Bytes eeprom = {},
                                    Bytes flash = {});

  const std::filesystem::path& dir() const { return scratch_.path(); }

  tsupport::ScratchDir scratch_{"badinput"};
  diag::VirtualClock clock_;
  RecordingBoxes boxes_;
  std::unique_ptr<camera::sim::SimCamera> sim_;
  tsupport::ProcessGuard process_{{.clock = &clock_, .boxes = &boxes_}};
};

// Makes the file system checks of the calling thread those of an ordinary user while it lives
// (a test run as root reads files whatever their mode). active() is false when the process
// is not root: then the mode bits already apply.
class OrdinaryUserFiles {
 public:
  OrdinaryUserFiles();
  ~OrdinaryUserFiles();
  OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
  OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace badinput
