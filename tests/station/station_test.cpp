// eeprom-station factory, run as a program in a scratch station folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "station_fixture.h"

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct FamilyCase {
  const char* name;
  const char* family_arg;
  const char* chip_type;
};

void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.name;
}

class StationFamilyTest : public StationTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(StationFamilyTest, WritesAndVerifiesAndSavesTheCameraBack) {
  const FamilyCase& c = GetParam();
  const Bytes image = Pattern(4096);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", std::string("[Setting]\r\nNeedWriteEEPROM=1\r\nNeedCompare=1\r\n"
                                          "ChipType=") +
                                  c.chip_type + "\r\n");
  const Outcome run = Factory(std::string("--image image.bin ") + c.family_arg);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.log,
              ::testing::Contains("{\"ev\":\"result\",\"text\":\"OK\",\"color\":\"#01af01\"}"));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":0}");
  const bool flash = std::string(c.name) == "Cyl";
  const Bytes memory = ReadBytes(dir_ / "SimCamera" / (flash ? "flash.bin" : "eeprom.bin"));
  ASSERT_GE(memory.size(), image.size());
  Bytes want = image;
  if (!flash) {
    want[0] = 0xAA;
    want[1] = 0x55;
  }
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 4096), want);
}

INSTANTIATE_TEST_SUITE_P(Families, StationFamilyTest,
                         ::testing::Values(FamilyCase{"Arn", "--family arn", "2"},
                                           FamilyCase{"Dov", "--family dov", "0"},
                                           FamilyCase{"Bex", "--family bex", "0"},
                                           FamilyCase{"Cyl", "", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, AHeldFilterIsReleasedAtTheEndOfTheRun) {
  // The Bex job keeps its binding after an OK; the run drops it before its end line.
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=1\n");
  const Outcome run = Factory("--image image.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_GE(run.log.size(), 2u);
  EXPECT_EQ(run.log[run.log.size() - 2], "{\"ev\":\"release\"}");
}

TEST_F(StationTest, NoImageGivenIsAnErrorBeforeAnything) {
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "eeprom-station: no image given\n");
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.log, ElementsAre("{\"ev\":\"end\",\"exit\":2}"));
}

TEST_F(StationTest, TheStartUpImageOfTheSettingsIsUsed) {
  WriteBytes(dir_ / "bin" / "start.bin", Pattern(100));
  Write(dir_ / "Setting.ini",
        "[Setting]\nUseIniFilePath=1\nBinFilePath=.\\bin\\start.bin\nNeedWriteEEPROM=1\n"
        "NeedCompare=1\nChipType=1\n");
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
}

struct FailureCase {
  const char* name;
  const char* camera_ini;
  const char* settings;
  const char* args;
  int status;
  const char* out;
  const char* err;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StationFailureTest : public StationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StationFailureTest, ExitStatusAndMessages) {
  const FailureCase& c = GetParam();
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "SimCamera" / "camera.ini", c.camera_ini);
  Write(dir_ / "Setting.ini",
        std::string("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n") + c.settings);
  const Outcome run = Factory(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":" + std::to_string(c.status) + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StationFailureTest,
    ::testing::Values(FailureCase{"ImageCannotBeLoaded", "", "", "--image missing.bin", 2, "",
                                  "ERROR: Can not open Bin file !\n"
                                  "eeprom-station: missing.bin: No such file or directory\n"},
                      FailureCase{"FirmwareTooOld", "[Camera]\nFirmwareVersion=7.5.27\n", "",
                                  "--image image.bin --family arn", 2, "",
                                  "ERROR: Firmware version is too old !\n"},
                      FailureCase{"FirmwareUnreadable", "[Camera]\nPresent=0\n", "",
                                  "--image image.bin --family arn", 2, "",
                                  "ERROR: Read Firmware version failed !\n"},
                      FailureCase{"NoCameraAtTheJobsStart", "[Camera]\nPresent=0\n", "",
                                  "--image image.bin --family dov", 1, "",
                                  "ERROR: Can not find device !\n"},
                      FailureCase{"CompareFails", "[Faults]\nEepromReadFlips=9:-1\n", "",
                                  "--image image.bin --family bex", 1, "NG\n", ""},
                      FailureCase{"CylNoCamera", "[Camera]\nPresent=0\n", "ChipType=2\n",
                                  "--image image.bin", 1, "NG\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, AFlashImageAboveTheLimitEndsNg) {
  WriteBytes(dir_ / "big.bin", Pattern(131073));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=2\n");
  const Outcome run = Factory("--image big.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "NG\n");
  // The flash did not change, so the run wrote no flash.bin.
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "flash.bin"));
}

TEST_F(StationTest, AFailedCompareLeavesOneResultLogLine) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nRecoverEEPROM=1\n");
  const Outcome run = Factory("--image image.bin --family arn");
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> log = SplitLines(Read(dir_ / "Result.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr(" : Compare failed ! \r"));
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"log\",\"text\":\"Compare failed ! \\n\"}"));
}

TEST_F(StationTest, NoWaitRecordsTheRestartPausesWithoutWaiting) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nB007=1\nRestartAbsent=119\n");
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = Factory("--image image.bin");
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.status, 0) << run.err;
  // 3000 ms and 119 retries of 1000 ms would take two minutes.
  EXPECT_LT(seconds.count(), 60.0);
  int pauses = 0;
  for (const auto& line : run.log) pauses += line == "{\"ev\":\"sleep\",\"ms\":1000}" ? 1 : 0;
  EXPECT_EQ(pauses, 119);
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"sleep\",\"ms\":3000}"));
}

TEST_F(StationTest, ArgumentsOutsideTheCommandLineFormEndWithStatusTwo) {
  for (const char* args : {"", "factory --family xyz", "factory --camera usb:x",
                           "factory --camera sim:", "factory --bogus", "flash"}) {
    const Outcome run = Station(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.err, "") << args;
    EXPECT_EQ(run.out, "") << args;
  }
}

TEST_F(StationTest, AMissingSimulatedCameraFolderIsNoJob) {
  const Outcome run =
      Station("factory --camera sim:Nowhere --image x.bin --session-log session.jsonl");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("eeprom-station: "));
  EXPECT_THAT(run.log, ElementsAre("{\"ev\":\"end\",\"exit\":2}"));
}

TEST_F(StationTest, AMemoryFileLongerThanTheMemoryIsReportedBeforeTheJob) {
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=2\n");
  WriteBytes(dir_ / "SimCamera" / "flash.bin", Bytes(131072 + 10, 0x00));
  const Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("eeprom-station: simulated camera: "));
  EXPECT_THAT(run.err, HasSubstr("131082 bytes; the memory is the first 131072 (FlashSize), the "
                                 "10 bytes after them are kept as they are"));
  EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / "flash.bin").size(), 131082u);
}

// The bundled example station, as scripts/run-demo.sh runs it.
TEST_F(StationTest, TheExampleStationEndsOk) {
  fs::copy(EEPROM_EXAMPLE_STATION, dir_,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "Result.log"));
  // The camera's serial-number byte reads back changed and the skip range excuses it.
  const Bytes image = ReadBytes(dir_ / "image.bin");
  const Bytes eeprom = ReadBytes(dir_ / "SimCamera" / "eeprom.bin");
  ASSERT_EQ(image.size(), 4096u);
  ASSERT_GE(eeprom.size(), image.size());
  EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 4096), image);
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"sleep\",\"ms\":200}"));
}

TEST_F(StationTest, VersionAndHelp) {
  Outcome run = Station("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "eeprom-station 1.17\n");
  run = Station("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("factory"));
  EXPECT_THAT(run.out, HasSubstr("update"));
}

}  // namespace
}  // namespace stationtest
