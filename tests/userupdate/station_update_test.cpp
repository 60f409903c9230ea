// `eeprom-station update` end to end: the binary run in a scratch folder with its Setting.ini,
// an image and a simulated camera folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

#ifndef EEPROM_STATION_BIN
#error "EEPROM_STATION_BIN names the station binary"
#endif

namespace uutest {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(uint32_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + 5) % 251);
  return bytes;
}

using tsupport::ReadFile;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadFile(path);
  return {text.begin(), text.end()};
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct StationRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> log;  // session log lines
};

class StationUpdate : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "SimCamera"); }

  void Write(const std::string& name, const std::string& text) { scratch_.Write(name, text); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    scratch_.Write(name, bytes);
  }

  StationRun Station(const std::string& args) {
    StationRun run;
    run.status = tsupport::RunProgram({EEPROM_STATION_BIN, tsupport::ShellWords(args), dir_,
                                       dir_ / "stdout.txt", dir_ / "stderr.txt"});
    run.out = ReadFile(dir_ / "stdout.txt");
    // Progress lines are checked by the station's own tests.
    for (const std::string& line : ReadLines(dir_ / "stderr.txt")) {
      if (line.rfind("progress: ", 0) != 0) run.err += line + "\n";
    }
    run.log = ReadLines(dir_ / "session.jsonl");
    return run;
  }
  StationRun Update() {
    return Station("update --camera sim:SimCamera --session-log session.jsonl --no-wait");
  }

  tsupport::ScratchDir scratch_{"station_update", tsupport::ScratchDir::Cwd::kStay};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(StationUpdate, FamiliesRunEndToEndOnTheSimulatedCamera) {
  struct Case {
    const char* name;
    const char* settings;
    const char* camera;
    const char* memory;  // the memory file the job writes
    const char* success;
    int waited_s;  // how long the restart wait went on, in the status lines' whole 5 s
  };
  const Case cases[] = {
      {"Arn", "ChipType=0\n", "", "eeprom.bin", "Write EEPROM succesful !", 0},
      {"Bex", "ChipType=1\nCheckVIDPID=1\nCheckBCD=1\nBCD=65535\n", "", "eeprom.bin",
       "Write EEPROM succesful !", 0},
      // A restart with the camera away for a while and long pauses: virtual time.
      {"Cyl", "ChipType=2\nDelayTime=600000\nCheckVIDPID=1\n",
       "[Camera]\nB007=1\nRestartAbsent=30\n", "flash.bin", "Update Flash succesful !", 30},
  };
  const std::vector<uint8_t> image = Pattern(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("Setting.ini", std::string("[Setting]\nFactoryMode=0\n[UserUpdate]\n"
                                     "BinFilePath=image.bin\nNeedWriteEEPROM=1\nNeedCompare=1\n") +
                             c.settings);
    Write("image.bin", image);
    Write("SimCamera/camera.ini", c.camera);
    fs::remove(dir_ / "SimCamera" / "eeprom.bin");
    fs::remove(dir_ / "SimCamera" / "flash.bin");

    const StationRun run = Update();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The restart wait says how far it has come every 5 s; the user face's wait is at most
    // 3 s and 119 pauses of 1 s (none after the last try).
    std::string waits;
    for (int s = 5; s <= c.waited_s; s += 5) {
      waits += "eeprom-station: waiting for the camera to come back: " + std::to_string(s) +
               " s of at most 122 s\n";
    }
    EXPECT_EQ(run.err, waits + "SUCCESS: " + c.success + "\nreason: written and verified\n");
    ASSERT_GE(run.log.size(), 2u);
    EXPECT_EQ(run.log[run.log.size() - 2],
              "{\"ev\":\"outcome\",\"result\":\"SUCCESS\",\"reason\":\"ok\",\"detail\":\"written "
              "and verified\"}");
    EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":0}");

    // The memory was saved back with the image (EEPROM images carry the signature).
    const std::vector<uint8_t> memory = ReadBytes(dir_ / "SimCamera" / c.memory);
    ASSERT_GE(memory.size(), image.size());
    std::vector<uint8_t> want = image;
    if (std::string(c.memory) == "eeprom.bin") {
      want[0] = 0xAA;
      want[1] = 0x55;
    }
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 300), want);
    // The image file itself is never written.
    EXPECT_EQ(ReadBytes(dir_ / "image.bin"), image);
  }
}

TEST_F(StationUpdate, ExitStatusTellsWhetherAJobRanAndHowItEnded) {
  struct Case {
    const char* name;
    const char* settings;
    const char* camera;
    int status;
    const char* err;
    const char* outcome;  // the outcome event's result and reason code
    const char* reason;   // its detail, the reason line's text
  };
  const Case cases[] = {
      {"no camera for the job", "ChipType=1\n", "[Camera]\nPresent=0\n", 1,
       "ERROR: Can not find device !\n", "ERROR/no-camera", "no camera found (0 video devices)"},
      {"verification fails", "ChipType=1\nNeedCompare=1\n", "[Faults]\nEepromReadFlips=3:-1\n", 1,
       "ERROR: Write EEPROM failed !\n", "ERROR/compare",
       "compare failed at 0x0003: expected 2c, read d3 (attempt 1 of 1)"},
      {"image missing", "ChipType=1\nBinFilePath=missing.bin\n", "", 2,
       "ERROR: Can not open Bin file !\n"
       "eeprom-station: missing.bin: No such file or directory\n",
       "none/image-open", "the image missing.bin: No such file or directory"},
      {"empty BinFilePath", "ChipType=1\nBinFilePath=\n", "", 2,
       "ERROR: Can not open Bin file !\neeprom-station: no image file is named\n",
       "none/image-open", "no image file is named"},
      {"firmware too old", "ChipType=0\n", "[Camera]\nFirmwareVersion=7.5.27\n", 2,
       "ERROR: Firmware version is too old !\n", "none/firmware-old",
       "the camera's firmware 7.5.27 is older than 7.5.28"},
      {"firmware unreadable", "ChipType=0\n", "[Camera]\nPresent=0\n", 2,
       "ERROR: Read Firmware version failed !\n", "none/no-camera",
       "reading the firmware version: no camera found (0 video devices)"},
      // FactoryMode 0 and CheckVIDPID 1 from the start: every search wants "VIDPID".
      {"start switches steer the search", "ChipType=0\nCheckVIDPID=1\nVIDPID=VID_FFFF\n", "", 2,
       "ERROR: Read Firmware version failed !\n", "none/no-camera",
       "reading the firmware version: no camera matches VIDPID \"VID_FFFF\" (1 video device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first of two equal keys counts: the case's own keys come first.
    Write("Setting.ini", std::string("[Setting]\nFactoryMode=0\n[UserUpdate]\n") + c.settings +
                             "BinFilePath=image.bin\nNeedWriteEEPROM=1\n");
    Write("image.bin", Pattern(64));
    Write("SimCamera/camera.ini", c.camera);
    const StationRun run = Update();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(c.err) + "reason: " + c.reason + "\n");
    ASSERT_GE(run.log.size(), 2u);
    const auto outcome = tsupport::ParseLine(run.log[run.log.size() - 2]);
    EXPECT_EQ(outcome.value("ev", ""), "outcome");
    EXPECT_EQ(outcome.value("result", "") + "/" + outcome.value("reason", ""), c.outcome);
    EXPECT_EQ(outcome.value("detail", ""), c.reason);
    EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":" + std::to_string(c.status) + "}");
  }
}

TEST_F(StationUpdate, ImageThatCannotBeLoadedLeavesOnlyItsMessageInTheLog) {
  // A settings file without the section: the defaults name no image.
  Write("Setting.ini", "[Setting]\nFactoryMode=0\n");
  Write("SimCamera/camera.ini", "");
  const StationRun run = Update();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "ERROR: Can not open Bin file !\neeprom-station: no image file is named\n"
            "reason: no image file is named\n");
  EXPECT_EQ(
      tsupport::CameraOps(run.log, {.caption = true}),
      (std::vector<std::string>{"message ERROR|Can not open Bin file !|16", "outcome", "end 2"}));
  ASSERT_EQ(run.log.size(), 3u);
  EXPECT_EQ(run.log[1],
            "{\"ev\":\"outcome\",\"result\":\"none\",\"reason\":\"image-open\",\"detail\":\"no "
            "image file is named\"}");
}

}  // namespace
}  // namespace uutest
