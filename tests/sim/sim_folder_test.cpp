#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/sim/sim_camera.h"
#include "sim/records.h"

namespace camera::sim {
namespace {

namespace fs = std::filesystem;
using sim_test::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SimFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "simcam.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }
  std::vector<uint8_t> ReadBytes(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SimFolderTest, EmptyFolderGivesDefaultsAndSavesBothMemories) {
  std::string error;
  auto cam = SimCamera::OpenFolder(dir_.string(), &error);
  ASSERT_NE(cam, nullptr) << error;
  EXPECT_EQ(cam->description().nodes, 3);
  EXPECT_EQ(cam->Eeprom(), std::vector<uint8_t>(65536, 0xFF));
  EXPECT_EQ(cam->Flash(), std::vector<uint8_t>(131072, 0xFF));
  EXPECT_THAT(cam->notes(), IsEmpty());
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(Files(), ElementsAre("eeprom.bin", "flash.bin"));
  EXPECT_EQ(ReadBytes("eeprom.bin"), std::vector<uint8_t>(65536, 0xFF));
  EXPECT_EQ(ReadBytes("flash.bin"), std::vector<uint8_t>(131072, 0xFF));
  EXPECT_EQ(fs::status(dir_ / "eeprom.bin").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

TEST_F(SimFolderTest, RoundTripPadsShortFilesAndCutsLongOnesWithANote) {
  Write("camera.ini", "[Camera]\nEepromSize = 8\nFlashSize = 4\nStrict = 0\n");
  Write("eeprom.bin", std::string("\x01\x02\x03", 3));
  Write("flash.bin", std::string("\x10\x11\x12\x13\x14\x15", 6));
  std::string error;
  auto cam = SimCamera::OpenFolder(dir_.string(), &error);
  ASSERT_NE(cam, nullptr) << error;
  EXPECT_THAT(cam->Eeprom(), ElementsAre(1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_THAT(cam->Flash(), ElementsAre(0x10, 0x11, 0x12, 0x13));
  ASSERT_EQ(cam->notes().size(), 1u);
  EXPECT_THAT(cam->notes()[0], HasSubstr("flash.bin: 6 bytes, only the first 4 (FlashSize)"));

  // Change one byte of each memory through the camera's control.
  std::unique_ptr<platform::DeviceEnumerator> e;
  ASSERT_EQ(cam->EnumVideoInputDevices(&e), platform::kOk);
  auto control = e->Next()->BindFilter()->QueryControl();
  auto send = [&](const std::vector<uint8_t>& bytes, uint32_t selector) {
    auto prop = sim_test::Node(selector, sim_test::kSet | sim_test::kTopology, 2);
    std::vector<uint8_t> data = bytes;
    uint32_t returned;
    return control->KsProperty(prop.data(), 32, data.data(), static_cast<uint32_t>(data.size()),
                               &returned);
  };
  ASSERT_EQ(send(Bytes({0xA1, 0x06, 0x00, 0x66}), 5), platform::kOk);
  ASSERT_EQ(send(Bytes({0x51, 0x01, 0x00, 0x01, 0x77}), 24), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(ReadBytes("eeprom.bin"), ElementsAre(1, 2, 3, 0xFF, 0xFF, 0xFF, 0x66, 0xFF));
  EXPECT_THAT(ReadBytes("flash.bin"), ElementsAre(0x10, 0x77, 0x12, 0x13));
  EXPECT_THAT(Files(), ElementsAre("camera.ini", "eeprom.bin", "flash.bin"));

  auto again = SimCamera::OpenFolder(dir_.string(), &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->Eeprom(), cam->Eeprom());
  EXPECT_EQ(again->Flash(), cam->Flash());
  EXPECT_THAT(again->notes(), IsEmpty());
}

TEST_F(SimFolderTest, UnusableFoldersAndFilesAreErrors) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string dir_suffix;
    std::string error;
  } cases[] = {
      {"missing folder", [] {}, "/nothing-here", "does not exist or is not a folder"},
      {"a file, not a folder", [&] { Write("plain", "x"); }, "/plain",
       "does not exist or is not a folder"},
      {"malformed description", [&] { Write("camera.ini", "[Camera]\nNodes = many\n"); }, "",
       "camera.ini: [Camera] Nodes = \"many\": not a number"},
      // A memory that exists but cannot be read must not be taken for an erased one.
      {"memory that is a folder", [&] { fs::create_directory(dir_ / "eeprom.bin"); }, "",
       "eeprom.bin: not a readable file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare();
    std::string error;
    EXPECT_EQ(SimCamera::OpenFolder(dir_.string() + k.dir_suffix, &error), nullptr);
    EXPECT_THAT(error, HasSubstr(k.error));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

TEST_F(SimFolderTest, FailedSaveReportsAndLeavesNoTemporaryFiles) {
  std::string error;
  auto cam = SimCamera::OpenFolder(dir_.string(), &error);
  ASSERT_NE(cam, nullptr) << error;
  // flash.bin cannot be replaced: it is a non-empty folder.
  fs::create_directories(dir_ / "flash.bin" / "inside");
  EXPECT_EQ(cam->Save(&error), 0);
  EXPECT_THAT(error, HasSubstr("flash.bin: cannot be written"));
  EXPECT_THAT(Files(), ElementsAre("eeprom.bin", "flash.bin"));

  auto unsaved = SimCamera::FromDescription("");
  ASSERT_NE(unsaved, nullptr);
  EXPECT_EQ(unsaved->Save(&error), 0);
  EXPECT_THAT(error, HasSubstr("no folder"));
}

}  // namespace
}  // namespace camera::sim
