// eeprom-station's verify command and the options a line engineer steers a run with: another
// settings file, single keys overridden, quiet and verbose output, progress lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/digest.h"
#include "station_fixture.h"
#include "support/platform.h"
#include "support/session_capture.h"

namespace stationtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRun[] = " --camera sim:SimCamera --no-wait --session-log session.jsonl";

TEST_F(StationTest, VerifyComparesWhatIsThereAndNeverWrites) {
  struct Case {
    const char* name;
    const char* family;
    const char* memory_file;
    bool flip;  // one byte of the memory differs from the image
    int status;
    const char* outcome;
  };
  const Case cases[] = {
      {"Arn matches", "arn", "eeprom.bin", false, 0, "OK/ok"},
      {"Bex matches", "bex", "eeprom.bin", false, 0, "OK/ok"},
      {"Cyl matches", "cyl", "flash.bin", false, 0, "OK/ok"},
      {"Bex differs", "bex", "eeprom.bin", true, 1, "NG/compare"},
      {"Cyl differs", "cyl", "flash.bin", true, 1, "NG/compare"},
  };
  // Every switch that would write is on; the pre-write list writes register 0x1234.
  const std::string settings =
      "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=0\nRecoverEEPROM=1\nEraseEEPROM=1\n"
      "UnlockProtect=1\nUnlockProtect_Addr=16\nUnlockProtect_Val=0\n"
      "Eeprom_Arn_cmd_Num=1\nEeprom_Arn_cmd_Adr_0=4660\nEeprom_Arn_cmd_Val_0=7\n"
      "Eeprom_Bex_cmd_Num=1\nEeprom_Bex_cmd_Adr_0=4660\nEeprom_Bex_cmd_Val_0=7\n"
      "Eeprom_Cyl_cmd_Num=1\nEeprom_Cyl_cmd_Adr_0=4660\nEeprom_Cyl_cmd_Val_0=7\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bytes image = Pattern(256);
    // What the file holds in bytes 0 and 1 does not count: the memory's signature does.
    image[0] = 0x00;
    image[1] = 0x00;
    WriteBytes(dir_ / "image.bin", image);
    const bool flash = std::string(c.memory_file) == "flash.bin";
    Bytes memory = flash ? image : Written(image);
    memory.resize(flash ? 131072 : 65536, 0xFF);
    if (c.flip) memory[100] ^= 0xFF;
    WriteBytes(dir_ / "SimCamera" / c.memory_file, memory);
    Write(dir_ / "Setting.ini", settings);

    const Outcome run =
        Station(std::string("verify --image image.bin --family ") + c.family + kRun);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(OutcomeCode(run), c.outcome);
    if (c.status == 0) {
      EXPECT_EQ(run.out, "OK\n");
      EXPECT_EQ(OutcomeEvent(run).value("detail", ""), "verified");
    } else if (!flash) {
      // A failed verify leaves the record a failed EEPROM compare always leaves.
      EXPECT_THAT(Read(dir_ / "Result.log"), HasSubstr("Compare failed !"));
    }
    // The memory is as it was, the command list ran.
    EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / c.memory_file), memory);
    EXPECT_THAT(run.log, Contains(HasSubstr("\"data\":\"20341207\"")));
  }
}

TEST_F(StationTest, AnotherSettingsFileAndSingleKeysOverriddenForTheRun) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  fs::remove(dir_ / "Setting.ini");
  Write(dir_ / "line" / "station.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  Outcome run = Factory(
      "--image image.bin --settings line/station.ini --set Setting.NeedCompare=0 "
      "--set 'Setting.DelayTime = \"40\" '");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "reason: written, not verified (NeedCompare is 0)\n");
  EXPECT_EQ(run.log[run.log.size() - 2],
            "{\"ev\":\"outcome\",\"result\":\"OK\",\"reason\":\"ok\",\"detail\":\"written, not "
            "verified (NeedCompare is 0)\",\"overrides\":{\"Setting.NeedCompare\":\"0\","
            "\"Setting.DelayTime\":\" \\\"40\\\" \"}}");
  // The value is read as the file's values are: blanks and quotes go.
  EXPECT_THAT(run.log, Contains("{\"ev\":\"sleep\",\"ms\":40}"));

  // The jobs' own reads see the overrides too: the update's camera search by VIDPID.
  Write(dir_ / "line" / "station.ini",
        "[Setting]\nFactoryMode=0\n[UserUpdate]\nBinFilePath=image.bin\nNeedWriteEEPROM=1\n"
        "ChipType=1\nCheckVIDPID=1\n");
  run = Station(std::string("update --settings line/station.ini --set UserUpdate.VIDPID=VID_FFFF") +
                kRun);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "ERROR: Can not find device !\n"
            "reason: no camera matches \"VID_FFFF\" (1 video device)\n");

  // A later override of the same key wins.
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=1\n");
  run = Factory("--image image.bin --set Setting.NeedCompare=0 --set setting.needcompare=1");
  EXPECT_EQ(run.err, "reason: written and verified\n");
}

TEST_F(StationTest, MalformedOverridesAndAMissingSettingsFileAreRefused) {
  WriteBytes(dir_ / "image.bin", Pattern(64));
  for (const char* args : {"--set NeedCompare=1", "--set Setting.NeedCompare", "--set .Key=1",
                           "--set Setting.=1", "--settings missing.ini"}) {
    SCOPED_TRACE(args);
    const Outcome run = Factory(std::string("--image image.bin ") + args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err, "");
    EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));
  }
  const Outcome run = Factory("--image image.bin --settings missing.ini");
  EXPECT_EQ(run.err,
            "eeprom-station: missing.ini: No such file or directory\n"
            "reason: missing.ini: No such file or directory\n");
}

TEST_F(StationTest, ProgressLinesEveryTenthAndAHundredOnlyForOk) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.progress, (std::vector<std::string>{
                              "progress: 10%", "progress: 20%", "progress: 30%", "progress: 40%",
                              "progress: 50%", "progress: 60%", "progress: 70%", "progress: 80%",
                              "progress: 90%", "progress: 100%"}));
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=200:-1\n");
  run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.progress.empty());
  EXPECT_NE(run.progress.back(), "progress: 100%");
}

TEST_F(StationTest, QuietKeepsBoxesAndTheReasonVerboseAddsTheTrace) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nB007=1\nRestartAbsent=12\n");
  Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  // The restart wait says how far it has come every 5 s (3 s, then a try a second).
  EXPECT_EQ(run.err,
            "eeprom-station: waiting for the camera to come back: 5 s of at most 123 s\n"
            "eeprom-station: waiting for the camera to come back: 10 s of at most 123 s\n"
            "eeprom-station: waiting for the camera to come back: 15 s of at most 123 s\n"
            "reason: written and verified\n");

  run = Factory("--image image.bin --quiet");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(run.err, "reason: written and verified\n");

  run = Factory("--image missing.bin --quiet");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "ERROR: Can not open Bin file !\n"
            "reason: the image missing.bin: No such file or directory\n");

  run = Factory("--image image.bin --verbose");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(SplitLines(run.err), Contains("trace: m_ChipType = 2 "));
  EXPECT_THAT(SplitLines(Read(dir_ / "stderr.txt")), Not(Contains(HasSubstr("trace: trace:"))));

  run = Factory("--image image.bin --quiet --verbose");
  EXPECT_EQ(run.status, 2);
}

namespace readtest {

// The first byte of each request's data, and for a register write its address: what a read may
// send is the family's compare traffic and nothing that changes the memory.
std::vector<std::string> RequestKinds(const std::vector<std::string>& log) {
  std::vector<std::string> kinds;
  for (const std::string& line : log) {
    const auto event = tsupport::ParseLine(line);
    // Sets only: a get's data is the buffer it hands over for the reply.
    if (event.value("ev", "") != "xfer" || event.value("reply", "") != "") continue;
    const std::string data = event.value("data", "");
    if (data.size() < 2) continue;
    std::string kind = data.substr(0, 2);
    if (kind == "20" && data.size() == 8) kind += " " + data.substr(4, 2) + data.substr(2, 2);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  return kinds;
}

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StationTest, ReadPutsTheMemoryInAFileWithOnlyTheComparesRequests) {
  struct Case {
    const char* family;
    const char* memory_file;
    uint32_t size;
    const char* range;  // --offset/--length
    uint32_t offset;
    uint32_t length;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      // Byte reads select with 0xa0 on the byte control.
      {"arn", "eeprom.bin", 65536, "--offset 100 --length 50", 100, 50, {"a0"}},
      // The page-transfer announcement, then page reads.
      {"dov", "eeprom.bin", 65536, "", 0, 65536, {"20 810f", "20 810e", "a0"}},
      // The flash kind and transfer length, the bank, each block's length, the block reads.
      {"cyl",
       "flash.bin",
       131072,
       "--offset 65530 --length 20",
       65530,
       20,
       {"20 811b", "20 8103", "20 8114", "50"}},
      {"cyl", "flash.bin", 131072, "", 0, 131072, {"20 811b", "20 8103", "20 8114", "50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.range);
    TearDown();
    SetUp();
    const Bytes memory = Pattern(c.size, 11);
    WriteBytes(dir_ / "SimCamera" / c.memory_file, memory);
    const Outcome run =
        Station(std::string("read --family ") + c.family + " --out dump.bin " + c.range + kRun);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir_ / "dump.bin"),
              Bytes(memory.begin() + c.offset, memory.begin() + c.offset + c.length));
    EXPECT_EQ(RequestKinds(run.log), c.kinds);
    EXPECT_EQ(OutcomeCode(run), "OK/ok");
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), "progress: 100%");
    // The memory was not written, so the camera folder holds what it held.
    EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / c.memory_file), memory);
  }
}

TEST_F(StationTest, AFailedReadLeavesNoFileAndTheOldOneWhole) {
  WriteBytes(dir_ / "SimCamera" / "eeprom.bin", Pattern(65536, 3));
  // The 40th request fails: well into the page reads.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nFailCalls=40\n");
  const Outcome fresh = Station(std::string("read --family bex --out dump.bin") + kRun);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(OutcomeCode(fresh), "NG/read");
  EXPECT_THAT(fresh.err, HasSubstr("reason: the EEPROM page read failed at 0x"));
  EXPECT_THAT(fresh.err, HasSubstr("(hr 0x8007001f)"));
  EXPECT_FALSE(fs::exists(dir_ / "dump.bin"));

  Write(dir_ / "dump.bin", "an earlier dump");
  const Outcome again = Station(std::string("read --family bex --out dump.bin") + kRun);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Read(dir_ / "dump.bin"), "an earlier dump");
  // No temporary file is left beside it.
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"Setting.ini", "SimCamera", "dump.bin",
                                                   "session.jsonl", "stderr.txt", "stdout.txt"}));
}

TEST_F(StationTest, AReadOutsideTheMemoryOrOverAnInputIsRefused) {
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir_ / "dump.fifo").c_str(), 0644), 0);
#endif
  for (const char* args :
       {"--family bex --out d.bin --offset 65536",
        "--family bex --out d.bin --offset 65000 --length 1000",
        "--family cyl --out d.bin --length 0", "--family bex --out Setting.ini",
        "--family bex --out SimCamera/eeprom.bin", "--family bex", "--family bex --out .",
#ifndef _WIN32
        "--family bex --out dump.fifo",
#endif
        "--family bex --out nowhere/d.bin", "--out d.bin"}) {
    SCOPED_TRACE(args);
    const Outcome run = Station(std::string("read ") + args + kRun);
    EXPECT_EQ(run.status, 2);
    // Refused by the station itself (not by the parser, which writes no log): the settings code.
    if (run.log.size() >= 2) {
      EXPECT_EQ(OutcomeCode(run), "none/settings");
      // Refused before the camera was bound.
      EXPECT_THAT(run.log, Not(Contains(HasSubstr("\"ev\":\"bind\""))));
    }
    EXPECT_FALSE(fs::exists(dir_ / "d.bin"));
    EXPECT_EQ(Read(dir_ / "Setting.ini"), "[Setting]\n");
    EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));
  }
}

}  // namespace readtest
}  // namespace
}  // namespace stationtest

namespace stationtest {
namespace {

// The digest as coreutils computes it; on Windows, where there is no sha256sum, the digest
// itself is checked against known answers in tests/os.
std::string Sha256Sum(const fs::path& file) {
#ifdef _WIN32
  return os::Sha256Hex(stationtest::ReadBytes(file));
#else
  const std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : "";
#endif
}

TEST_F(StationTest, JsonSummarisesTheRunInOneObjectInsteadOfTheResultLine) {
  WriteBytes(dir_ / "image.bin", Pattern(300));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  Outcome run = Factory("--image image.bin --json");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto summary = tsupport::ParseLine(run.out.substr(0, run.out.find('\n')));
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(summary.value("result", ""), "OK");
  EXPECT_EQ(summary.value("reason", ""), "ok");
  EXPECT_EQ(summary.value("detail", ""), "written and verified");
  EXPECT_EQ(summary.value("family", ""), "cyl");
  EXPECT_EQ(summary["image"].value("name", ""), "image.bin");
  EXPECT_EQ(summary["image"].value("size", 0), 300);
  EXPECT_EQ(summary["image"].value("sha256", ""), Sha256Sum(dir_ / "image.bin"));
  EXPECT_THAT(summary["camera"].value("path", ""), HasSubstr("vid_5a1e&pid_d172"));
  // The simulated camera's serial number defaults to its folder's name.
  EXPECT_EQ(summary["camera"].value("serial", ""), "SimCamera");
  size_t xfers = 0;
  for (const std::string& line : run.log) xfers += line.rfind("{\"ev\":\"xfer\"", 0) == 0;
  EXPECT_EQ(summary.value("requests", 0u), xfers);
  EXPECT_GE(summary.value("duration_ms", -1), 0);
  EXPECT_EQ(summary.value("exit", -1), 0);

  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nFlashReadFlips=7:-1\n");
  run = Factory("--image image.bin --json");
  EXPECT_EQ(run.status, 1);
  const auto failed = tsupport::ParseLine(run.out);
  EXPECT_EQ(failed.value("result", ""), "NG");
  EXPECT_EQ(failed.value("reason", ""), "compare");
  EXPECT_EQ(failed.value("exit", -1), 1);

  // Nothing ran: no image, no camera bound.
  run = Factory("--image missing.bin --json");
  EXPECT_EQ(run.status, 2);
  const auto none = tsupport::ParseLine(run.out);
  EXPECT_EQ(none.value("result", ""), "none");
  EXPECT_EQ(none.value("reason", ""), "image-open");
  EXPECT_TRUE(none["image"].is_null());
  EXPECT_TRUE(none["camera"]["path"].is_null());
  EXPECT_TRUE(none["camera"]["serial"].is_null());

  // Both want standard output.
  run = Station("factory --camera sim:SimCamera --image image.bin --json --session-log -");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace stationtest

namespace stationtest {
namespace {

// A simulated camera that cannot be saved (a disk that fills up, made with the process's file
// size limit in 512-byte blocks) turns an OK into exit 1 and says which record was lost; the
// summary is small enough to get through.
TEST_F(StationTest, AnOkWhoseCameraWasNotSavedSaysWhichRecordWasLost) {
  SKIP_ON_WINDOWS("a file size limit (ulimit -f)");
#ifndef _WIN32
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  const Outcome run = Station("factory --camera sim:SimCamera --no-wait --image image.bin --json",
                              "ulimit -f 4 &&");
  EXPECT_EQ(run.status, 1);
  const auto summary = tsupport::ParseLine(run.out);
  EXPECT_EQ(summary.value("result", ""), "OK");
  EXPECT_EQ(summary.value("reason", ""), "record-lost");
  EXPECT_THAT(summary.value("detail", ""), HasSubstr("the simulated camera was not saved: "));
  EXPECT_THAT(run.err, HasSubstr("reason: the simulated camera was not saved: "));

  // After a job that failed, its own reason stays the answer.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  const Outcome failed = Station(
      "factory --camera sim:SimCamera --no-wait --image image.bin --json", "ulimit -f 4 &&");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(tsupport::ParseLine(failed.out).value("reason", ""), "compare");
#endif
}

TEST_F(StationTest, JsonGivesItsSummaryAlsoForARunRefusedAtTheStart) {
  const Outcome run = Station(
      "factory --camera sim:SimCamera --image x.bin --json --settings "
      "missing.ini");
  EXPECT_EQ(run.status, 2);
  const auto summary = tsupport::ParseLine(run.out);
  EXPECT_EQ(summary.value("result", ""), "none");
  EXPECT_EQ(summary.value("reason", ""), "settings");
  EXPECT_EQ(summary.value("detail", ""), "missing.ini: No such file or directory");
  EXPECT_EQ(summary.value("exit", -1), 2);
}

}  // namespace
}  // namespace stationtest

namespace stationtest {
namespace {

using ::testing::HasSubstr;

// Where a job's row goes: a store the build keeps on Linux; on Windows, which has neither
// database, nothing by default and a clear refusal when one is asked for.
TEST_F(StationTest, TheResultsStoreIsOneTheBuildHas) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", "[Setting]\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\n");
  const Outcome plain = Factory("--image image.bin");
  EXPECT_EQ(plain.status, 0) << plain.err;
  const Outcome asked = Factory("--image image.bin --results sqlite:line.db");
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(dir_ / "results.db"));
  EXPECT_EQ(asked.status, 2);
  EXPECT_THAT(asked.err,
              HasSubstr("--results: this build keeps no results store (it has neither SQLite nor "
                        "PostgreSQL); use none"));
  EXPECT_FALSE(fs::exists(dir_ / "line.db"));
  Write(dir_ / "Setting.ini", "[Setting]\nChipType=1\n[Results]\nStore=sqlite:line.db\n");
  const Outcome set = Factory("--image image.bin");
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err,
            "eeprom-station: [Results] Store=: this build keeps no results store (it has neither "
            "SQLite nor PostgreSQL); use none\nreason: [Results] Store=: this build keeps no "
            "results store (it has neither SQLite nor PostgreSQL); use none\n");
  const Outcome report = Station("report --results sqlite:line.db");
  EXPECT_EQ(report.status, 2);
  EXPECT_THAT(report.err, HasSubstr("this build keeps no results store"));
#else
  EXPECT_TRUE(fs::exists(dir_ / "results.db"));
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_TRUE(fs::exists(dir_ / "line.db"));
#endif
}

}  // namespace
}  // namespace stationtest
