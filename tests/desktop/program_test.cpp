// The desktop program over the simulated camera folder: the job's work reaches the folder.
#include "desktop/program.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <filesystem>
#include <string>

#include "desktop_fixture.h"

namespace {

using apptest::Bytes;
using apptest::DesktopTest;

// Runs the whole desktop program with the simulated camera folder chosen, and checks what reaches
// the disk, the message boxes and standard error. The fixture writes a user-update settings file
// that names the image, and Fast() passes short timings with no face hook, so the user face runs
// its job and closes by itself. One case gives the folder a camera.ini and expects eeprom.bin to
// be written back at exit. One leaves the folder out and expects the no-device box, with no folder
// created. One makes Setting.ini unreadable and expects the reason named on standard error.
class ProgramTest : public DesktopTest {
 protected:
  void UserUpdateOf(const Bytes& image) {
    WriteImage("fw.bin", image);
    WriteSettings(
        "[Setting]\nFactoryMode=0\n[UserUpdate]\nChipType=1\nNeedWriteEEPROM=1\n"
        "NeedCompare=1\nBinFilePath=fw.bin\n");
  }
  // The first member carries the same {1, 1} timings the dialog tests use; a null on_face_shown
  // leaves the face to run and close on its own.
  static desktop::CZELTRAApp::Options Fast() { return {{1, 1}, nullptr}; }
};

TEST_F(ProgramTest, SimulatedCameraFolderIsWrittenBackAtExit) {
  const Bytes image = apptest::Pattern(512);
  UserUpdateOf(image);
  std::filesystem::create_directory(cwd_.path() / "SimCamera");
  tsupport::WriteFile(cwd_.path() / "SimCamera" / "camera.ini", "[Camera]\nEepromSize=1024\n");

  EXPECT_EQ(desktop::RunDesktopProgram(desktop::CameraChoice::SimFolder, Fast()), 0);
  EXPECT_EQ(BoxLines(), (std::vector<std::string>{"SUCCESS: Write EEPROM succesful !"}));
  const std::string eeprom = tsupport::ReadFile(cwd_.path() / "SimCamera" / "eeprom.bin");
  // The file's size comes from EepromSize in camera.ini, 1024, not from the 512-byte image.
  ASSERT_EQ(eeprom.size(), 1024u);
  Bytes expected = image;
  // The first two bytes read back as 0xAA and 0x55 instead of the pattern's; the rest of the first
  // 512 bytes match the image.
  expected[0] = 0xAA;
  expected[1] = 0x55;
  EXPECT_EQ(eeprom.substr(0, 512), apptest::AsString(expected));
}

TEST_F(ProgramTest, MissingSimulatedCameraFolderMeansNoCamera) {
  UserUpdateOf(apptest::Pattern(64));
  EXPECT_EQ(desktop::RunDesktopProgram(desktop::CameraChoice::SimFolder, Fast()), 0);
  EXPECT_EQ(BoxLines(), (std::vector<std::string>{"ERROR: Can not find device !"}));
  EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "SimCamera"));
}

// The faces keep running on the defaults, as they always have, but say why on standard error.
TEST_F(ProgramTest, ASettingsFileThatCannotBeReadIsNamedOnStandardError) {
  std::filesystem::remove(cwd_.path() / "Setting.ini");
  // A directory standing where the settings file should be makes reading it fail, which gives the
  // "Is a directory" message checked below.
  std::filesystem::create_directory(cwd_.path() / "Setting.ini");
  desktop::CZELTRAApp::Options options = Fast();
  bool factory_face = false;
  options.on_face_shown = [&factory_face](desktop::Face face, QDialog& dialog) {
    factory_face = face == desktop::Face::Factory;
    // Rejecting closes the face at once, so the run returns without a job.
    dialog.reject();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(desktop::RunDesktopProgram(desktop::CameraChoice::SimFolder, options), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("eeprom-tool: ./Setting.ini: Is a directory; the default settings apply\n"),
            std::string::npos)
      << err;
  // FactoryMode's default.
  EXPECT_TRUE(factory_face);
}

}  // namespace
