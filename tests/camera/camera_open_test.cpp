// Opening the camera a program was asked for, and closing it in order.
#include "camera/open/camera_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "process/process_state.h"
#include "support/scratch_dir.h"

namespace {

using camera::OpenedCamera;
using camera::OpenFailure;

// A choice is valid only as exactly "usb" or as "sim:" followed by a non-empty folder name; the
// compare is case-sensitive, and "usb" takes no suffix.
TEST(CameraChoice, UsbOrASimulatedCameraFolder) {
  struct Case {
    const char* choice;
    bool valid;
  };
  for (const Case& c : {Case{"usb", true}, Case{"sim:Sim", true}, Case{"sim:", false},
                        Case{"USB", false}, Case{"usb:x", false}, Case{"", false}}) {
    EXPECT_EQ(camera::IsCameraChoice(c.choice), c.valid) << c.choice;
  }
}

// A simulated camera folder: its notes reach the program, the platform is installed while the
// camera is open, and closing releases the slot, removes the platform and saves the memory.
TEST(OpenedCamera, ASimulatedCameraIsInstalledAndSavedOnClose) {
  tsupport::ScratchDir cwd;
  process::ScopedProcessState state;
  std::filesystem::create_directory("Sim");
  tsupport::WriteFile("Sim/camera.ini", "[Camera]\nEepromSize=4\n");
  // The memory file is six bytes although camera.ini gives EepromSize=4. The note reports 6 bytes,
  // and after the close the file is still six bytes long.
  tsupport::WriteFile("Sim/eeprom.bin", std::string(6, '\x11'));
  std::vector<std::string> notes;
  OpenedCamera camera_run;
  // Starts as kUsb so the check for kNone shows that a successful Open writes the failure kind.
  OpenFailure failure = OpenFailure::kUsb;
  std::string error;
  ASSERT_EQ(camera_run.Open(
                "sim:Sim", /*record=*/false,
                [&notes](OpenedCamera::Source source, const std::string& text) {
                  notes.push_back((source == OpenedCamera::Source::kSimFolder ? "sim: " : "usb: ") +
                                  text);
                },
                &failure, &error),
            1)
      << error;
  EXPECT_EQ(failure, OpenFailure::kNone);
  ASSERT_EQ(notes.size(), 1u);
  // rfind with position 0 tests for a prefix; only the start of the note is fixed.
  EXPECT_EQ(notes[0].rfind("sim: Sim/eeprom.bin: 6 bytes", 0), 0u) << notes[0];
  ASSERT_NE(camera::platform::GetPlatform(), nullptr);

  // The bind and the memory write reach the simulated folder through the platform that Open
  // installed.
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::WriteEepromByte(0, 0x5A), 1);
  EXPECT_EQ(camera_run.Close(&error), 1) << error;
  EXPECT_FALSE(camera::BoundCamera.filter);
  EXPECT_FALSE(camera::BoundCamera.control);
  EXPECT_EQ(camera::platform::GetPlatform(), nullptr);
  // Close writes the memory back: byte 0 is 0x5A, and the other five keep 0x11.
  EXPECT_EQ(tsupport::ReadFile("Sim/eeprom.bin"), std::string("\x5A\x11\x11\x11\x11\x11", 6));
  // A second close has nothing left to do.
  EXPECT_EQ(camera_run.Close(&error), 1);
}

TEST(OpenedCamera, AFolderThatCannotBeUsedIsASimulatedFolderFailure) {
  tsupport::ScratchDir cwd;
  std::filesystem::create_directory("Sim");
  OpenedCamera first;
  OpenFailure failure = OpenFailure::kNone;
  std::string error;
  // The first camera holds Sim open, which makes the second choice of the same folder fail as in
  // use.
  ASSERT_EQ(first.Open("sim:Sim", false, nullptr, &failure, &error), 1) << error;
  struct Case {
    const char* choice;
    const char* error_starts;
  };
  for (const Case& c : {Case{"sim:Nowhere", "simulated camera folder Nowhere"},
                        Case{"sim:Sim", "simulated camera folder Sim is in use"}}) {
    OpenedCamera second;
    error.clear();
    EXPECT_EQ(second.Open(c.choice, false, nullptr, &failure, &error), 0) << c.choice;
    // A missing folder and a busy folder are both reported as kSimFolder and differ only in the
    // error text.
    EXPECT_EQ(failure, OpenFailure::kSimFolder) << c.choice;
    EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
  }
  EXPECT_EQ(first.Close(&error), 1) << error;
}

}  // namespace
