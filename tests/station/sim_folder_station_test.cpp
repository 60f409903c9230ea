// eeprom-station runs against a simulated camera folder: what a run leaves in the folder, and
// a run refused while another process holds the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "camera/sim/sim_camera.h"
#include "station_fixture.h"
#include "support/platform.h"

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SimFolderStationTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    sim_ = dir_ / "SimCamera";
  }

  fs::path sim_;
};

// A run that starts no job changes no memory, so the folder keeps its files as they were: a
// flash file longer than the memory keeps its length, a missing EEPROM file stays missing.
TEST_F(SimFolderStationTest, ARunWithoutAJobLeavesTheMemoryFilesAsTheyWere) {
  const Bytes flash = Pattern(262144, 3);
  WriteBytes(sim_ / "flash.bin", flash);
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  const Outcome run = Factory("--image missing.bin");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("eeprom-station: simulated camera: SimCamera/flash.bin: 262144 "
                                 "bytes; the memory is the first 131072 (FlashSize), the 131072 "
                                 "bytes after them are kept as they are\n"));
  EXPECT_THAT(run.err, HasSubstr("ERROR: Can not open Bin file !\n"));
  EXPECT_EQ(ReadBytes(sim_ / "flash.bin"), flash);
  EXPECT_FALSE(fs::exists(sim_ / "eeprom.bin"));
}

// A flash job writes the memory's part of a longer file and keeps the rest of it; the EEPROM,
// which the job does not touch, gets no file.
TEST_F(SimFolderStationTest, AFlashJobKeepsTheBytesBeyondTheMemory) {
  const Bytes flash = Pattern(262144, 3);
  const Bytes image = Pattern(4096, 4);
  WriteBytes(sim_ / "flash.bin", flash);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  const Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  Bytes want = flash;
  std::copy(image.begin(), image.end(), want.begin());
  EXPECT_EQ(ReadBytes(sim_ / "flash.bin"), want);
  EXPECT_FALSE(fs::exists(sim_ / "eeprom.bin"));
}

// Another run (here a child process that opened the folder and has not ended) holds the
// folder: the station refuses it before any job, naming it, and writes nothing into it. Once
// the other run is gone the folder can be used again.
TEST_F(SimFolderStationTest, AFolderAnotherRunHoldsIsRefused) {
  const Bytes image = Pattern(4096, 5);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=0\n");
#ifdef _WIN32
  // No fork: the test holds the folder itself, the station is another process all the same.
  std::string error;
  auto holder = camera::sim::SimCamera::OpenFolder(sim_.string(), &error);
  ASSERT_NE(holder, nullptr) << error;
  const Outcome refused = Factory("--image image.bin --family dov");
  holder.reset();
#else
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    std::string error;
    auto held = camera::sim::SimCamera::OpenFolder(sim_.string(), &error);
    const char opened = held ? '1' : '0';
    char ignored;
    if (::write(ready[1], &opened, 1) != 1 || ::read(release[0], &ignored, 1) < 0) ::_exit(3);
    ::_exit(held ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(opened, '1');

  const Outcome refused = Factory("--image image.bin --family dov");
  ::close(release[1]);  // the child's read returns and it ends
  int child_status = 0;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
#endif

  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  const std::string held =
      "simulated camera folder SimCamera is in use by another run (it holds SimCamera/.lock)";
  EXPECT_EQ(refused.err, "eeprom-station: " + held + "\nreason: " + held + "\n");
  EXPECT_THAT(refused.log,
              ElementsAre("{\"ev\":\"outcome\",\"result\":\"none\",\"reason\":\"camera-open\","
                          "\"detail\":\"" +
                              held + "\"}",
                          "{\"ev\":\"end\",\"exit\":2}"));
  EXPECT_FALSE(fs::exists(sim_ / "eeprom.bin"));

  const Outcome after = Factory("--image image.bin --family dov");
  EXPECT_EQ(after.status, 0) << after.err;
  Bytes want(65536, 0xFF);
  std::copy(image.begin(), image.end(), want.begin());
  want[0] = 0xAA;  // the Dov job's signature
  want[1] = 0x55;
  EXPECT_EQ(ReadBytes(sim_ / "eeprom.bin"), want);
}

}  // namespace
}  // namespace stationtest
