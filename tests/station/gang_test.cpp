// eeprom-station gang over simulated camera folders: every camera's run is its single run,
// one camera's failure stays on its own line, and the gang's ending says what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "station_fixture.h"
#include "support/platform.h"

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

#ifdef _WIN32

TEST_F(StationTest, GangIsRefusedInTheWindowsBuild) {
  const Outcome run = Station("gang factory --camera sim:SimCamera");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "eeprom-station: gang runs on Linux only; the Windows build programs one camera at a "
            "time\n");
}

#else

// Times differ from run to run; the rest of the table is exact.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d+\.\d\d s)"), "T s");
}

class GangTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    image_ = Pattern(4096, 11);
    WriteBytes(dir_ / "image.bin", image_);
    Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  }
  // A simulated camera folder with `ini` as its camera.ini ("" for none).
  void Camera(const std::string& name, const std::string& ini = "") {
    fs::create_directories(dir_ / name);
    if (!ini.empty()) Write(dir_ / name / "camera.ini", ini);
  }
  Outcome Gang(const std::string& args) { return Station("gang " + args); }

  Bytes image_;
};

// Three cameras, each written and verified; the table names them in order, and each camera's
// session log is, line for line, the log of a single-camera run on the same camera.
TEST_F(GangTest, EveryCameraIsProgrammedAsItsSingleRunWouldBe) {
  for (const char* name : {"A", "B", "C"}) Camera(name);
  const Outcome run = Gang(
      "factory --image image.bin --family bex --camera sim:A --camera sim:B --camera sim:C "
      "--no-wait --session-log-dir logs");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutTimes(run.out),
            "camera   result  reason                time\n"
            "0 sim:A  OK      written and verified  T s\n"
            "1 sim:B  OK      written and verified  T s\n"
            "2 sim:C  OK      written and verified  T s\n"
            "3 cameras: 3 OK, 0 failed, 0 did not start; T s\n");
  for (const char* name : {"A", "B", "C"}) {
    Bytes want(65536, 0xFF);
    std::copy(image_.begin(), image_.end(), want.begin());
    EXPECT_EQ(ReadBytes(dir_ / name / "eeprom.bin"), Written(want)) << name;
  }

  // The same cameras, fresh, each run alone in a station folder of its own.
  std::vector<std::string> gang_logs;
  for (const char* leaf : {"0-A.jsonl", "1-B.jsonl", "2-C.jsonl"}) {
    gang_logs.push_back(Read(dir_ / "logs" / leaf));
  }
  for (const auto& [index, name] :
       std::vector<std::pair<int, std::string> >{{0, "A"}, {1, "B"}, {2, "C"}}) {
    const std::string& gang_log = gang_logs[static_cast<size_t>(index)];
    TearDown();
    SetUp();
    Camera(name);
    const Outcome single = Station("factory --image image.bin --family bex --camera sim:" + name +
                                   " --no-wait --session-log session.jsonl");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_FALSE(gang_log.empty());
    EXPECT_EQ(gang_log, Read(dir_ / "session.jsonl")) << name;
  }
}

// Off a terminal, a line per camera event: its start, its stages, its progress by tenths and
// its ending, each line naming the camera.
TEST_F(GangTest, OffATerminalEachCameraEventIsALine) {
  Camera("A");
  const Outcome run = Gang("factory --image image.bin --family cyl --camera sim:A --no-wait");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(
      SplitLines(run.err),
      ElementsAre("[0 sim:A] binding", "[0 sim:A] writing", "[0 sim:A] progress 10%",
                  "[0 sim:A] progress 20%", "[0 sim:A] progress 30%", "[0 sim:A] progress 40%",
                  "[0 sim:A] progress 50%", "[0 sim:A] verifying", "[0 sim:A] progress 60%",
                  "[0 sim:A] progress 70%", "[0 sim:A] progress 80%", "[0 sim:A] progress 90%",
                  "[0 sim:A] progress 100%", "[0 sim:A] OK: written and verified"));
}

// One camera whose memory does not keep a byte: only it ends NG, with its reason and its
// Result.log record; the others end OK and the gang exits 1.
TEST_F(GangTest, OneFaultyCameraFailsAloneAndLeavesItsRecord) {
  Camera("A");
  Camera("B", "[Faults]\nEepromReadFlips=0x0104:-1\n");
  Camera("C");
  const Outcome run = Gang(
      "factory --image image.bin --family bex --camera sim:A --camera sim:B --camera sim:C "
      "--no-wait");
  EXPECT_EQ(run.status, 1) << run.err;
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "expected %02x, read %02x", image_[0x104],
                static_cast<uint8_t>(image_[0x104] ^ 0xFF));
  const std::string expected =
      std::string("compare failed at 0x0104: ") + bytes + " (attempt 1 of 1)";
  EXPECT_THAT(WithoutTimes(run.out), HasSubstr("1 sim:B  NG      " + expected));
  EXPECT_THAT(WithoutTimes(run.out), HasSubstr("3 cameras: 2 OK, 1 failed, 0 did not start; "));
  EXPECT_THAT(run.err, HasSubstr("[1 sim:B] NG: " + expected + "\n"));
  EXPECT_THAT(run.err, HasSubstr("[0 sim:A] OK: written and verified\n"));
  EXPECT_THAT(run.err, HasSubstr("[2 sim:C] OK: written and verified\n"));
  EXPECT_EQ(SplitLines(Read(dir_ / "Result.log")).size(), 1u);
}

// A Cyl camera that restarts and never comes back ends NG on its own line, after the gang showed
// it restarting and waiting; a camera that comes back after its restart ends OK.
TEST_F(GangTest, ACameraLostInItsRestartFailsAlone) {
  Camera("Back", "[Camera]\nB007=1\nRestartAbsent=3\n");
  Camera("Lost", "[Camera]\nB007=1\nRestartAbsent=100000\n");
  const Outcome run = Gang(
      "factory --image image.bin --family cyl --camera sim:Back --camera sim:Lost --no-wait "
      "--quiet --json");
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json gang = nlohmann::json::parse(run.out);
  EXPECT_EQ(gang["cameras"][0]["ending"], "ok");
  EXPECT_EQ(gang["cameras"][1]["ending"], "failed");
  EXPECT_EQ(gang["cameras"][1]["reason"], "restart-lost");
  EXPECT_EQ(gang["cameras"][1]["result"], "NG");
  EXPECT_THAT(run.err, HasSubstr("[1 sim:Lost] restarting\n"));
  EXPECT_THAT(run.err, HasSubstr("[1 sim:Lost] waiting for the camera to come back: 120 s of at "
                                 "most 123 s\n"));
  const size_t restarting = run.err.find("[0 sim:Back] restarting\n");
  const size_t writing = run.err.find("[0 sim:Back] writing\n");
  ASSERT_NE(restarting, std::string::npos) << run.err;
  ASSERT_NE(writing, std::string::npos) << run.err;
  EXPECT_LT(restarting, writing);
  EXPECT_EQ(ReadBytes(dir_ / "Back" / "flash.bin").size(), 131072u);
}

// Result.log takes each record in one append: several cameras failing at once leave whole
// lines, one per camera.
TEST_F(GangTest, RecordsOfSeveralCamerasAreWholeLines) {
  std::string args = "factory --image image.bin --family bex --no-wait";
  for (int i = 0; i < 6; ++i) {
    Camera("F" + std::to_string(i), "[Faults]\nEepromReadFlips=0x0104:-1\n");
    args += " --camera sim:F" + std::to_string(i);
  }
  const Outcome run = Gang(args);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> records = SplitLines(Read(dir_ / "Result.log"));
  ASSERT_EQ(records.size(), 6u);
  for (const std::string& record : records) {
    EXPECT_THAT(record, HasSubstr("Compare failed !")) << record;
    EXPECT_EQ(record.find("Compare failed !"), record.rfind("Compare failed !")) << record;
  }
}

// A folder that is not there fails on its own line while the others run: status 1.
TEST_F(GangTest, AMissingFolderIsReportedWhileTheOthersRun) {
  Camera("A");
  Camera("C");
  const Outcome run = Gang(
      "factory --image image.bin --family bex --camera sim:A --camera sim:B --camera sim:C "
      "--no-wait --json");
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json gang = nlohmann::json::parse(run.out);
  EXPECT_EQ(gang["command"], "factory");
  EXPECT_EQ(gang["exit"], 1);
  ASSERT_EQ(gang["cameras"].size(), 3u);
  const nlohmann::json& missing = gang["cameras"][1];
  EXPECT_EQ(missing["camera"], "sim:B");
  EXPECT_EQ(missing["ending"], "not-started");
  EXPECT_EQ(missing["exit"], 2);
  EXPECT_EQ(missing["reason"], "camera-open");
  EXPECT_THAT(missing["detail"].get<std::string>(), HasSubstr("B"));
  for (int i : {0, 2}) {
    EXPECT_EQ(gang["cameras"][i]["ending"], "ok");
    EXPECT_EQ(gang["cameras"][i]["result"], "OK");
    EXPECT_GT(gang["cameras"][i]["run"]["requests"].get<int>(), 0);
  }
  EXPECT_THAT(run.err, HasSubstr("[1 sim:B] did not start: "));
}

// With --max 1 the cameras take turns: a camera starts only after the one before it ended.
TEST_F(GangTest, MaxOneRunsTheCamerasInTurn) {
  Camera("A");
  Camera("B");
  const Outcome run = Gang(
      "factory --image image.bin --family bex --camera sim:A --camera sim:B --no-wait --max 1 "
      "--quiet");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(
      SplitLines(run.err),
      ElementsAre("[0 sim:A] binding", "[0 sim:A] writing", "[0 sim:A] verifying",
                  "[0 sim:A] OK: written and verified", "[1 sim:B] binding", "[1 sim:B] writing",
                  "[1 sim:B] verifying", "[1 sim:B] OK: written and verified"));
}

// The gang refuses what it cannot run, before any camera is touched: status 2, one line.
TEST_F(GangTest, ArgumentsThatCannotRunAreRefused) {
  Camera("A");
  struct Case {
    std::string args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"factory --image image.bin --camera sim:A --camera sim:./A/",
       "eeprom-station: gang: --camera sim:A and --camera sim:./A/ name the same simulated "
       "camera folder\n"},
      {"factory --camera usb --camera sim:A",
       "eeprom-station: gang: --camera usb takes every attached camera; it goes alone, not twice "
       "and not with sim:DIR\n"},
      {"factory --camera sim:A --device 1-2",
       "eeprom-station: gang: --device names USB cameras; each --camera sim:DIR is one camera "
       "already\n"},
      {"update --camera sim:A --image image.bin",
       "eeprom-station: gang: --family and --image are for factory and verify; update takes "
       "its section's\n"},
      {"factory --camera sim:A --settings missing.ini",
       "eeprom-station: missing.ini: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Gang(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
  EXPECT_FALSE(fs::exists(dir_ / "A" / "eeprom.bin"));
}

// Every child's run is an update or a verify as asked: the update's SUCCESS counts as OK, a
// verify of a camera never written fails.
TEST_F(GangTest, UpdateAndVerifyRunOnEveryCamera) {
  Write(dir_ / "Setting.ini",
        "[UserUpdate]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\nBinFilePath=image.bin\n");
  Camera("A");
  Camera("B");
  const Outcome update = Gang("update --camera sim:A --camera sim:B --no-wait");
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_THAT(update.out, HasSubstr("0 sim:A  SUCCESS"));
  EXPECT_THAT(update.out, HasSubstr("2 cameras: 2 OK, 0 failed, 0 did not start; "));

  Camera("C");
  const Outcome verify =
      Gang("verify --image image.bin --family bex --camera sim:A --camera sim:C --no-wait");
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_THAT(verify.out, HasSubstr("0 sim:A  OK      verified"));
  EXPECT_THAT(verify.out, HasSubstr("1 sim:C  NG"));
}

// SIGTERM to the gang reaches every child: the gang waits for them, reports the cameras that
// were interrupted, and ends as the signal ends a process. The folders are free afterwards.
TEST_F(GangTest, ASignalReachesEveryCameraAndIsReported) {
  // Slow cameras, so that the signal finds both jobs running.
  for (const char* name : {"A", "B"}) Camera(name, "[Camera]\nLatencyUs=20000\n");
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  const std::string out_path = (dir_ / "stdout.txt").string();
  const std::string where = dir_.string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::chdir(where.c_str()) != 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execl(EEPROM_STATION_PATH, EEPROM_STATION_PATH, "gang", "factory", "--image", "image.bin",
            "--family", "bex", "--camera", "sim:A", "--camera", "sim:B", "--quiet",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  // Read the gang's lines until both cameras are writing.
  std::string err;
  int writing = 0;
  char buffer[256];
  while (writing < 2) {
    const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<size_t>(n));
    writing = 0;
    for (size_t at = err.find("] writing\n"); at != std::string::npos;
         at = err.find("] writing\n", at + 1)) {
      ++writing;
    }
  }
  ASSERT_EQ(writing, 2) << err;
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_THAT(err, HasSubstr("[0 sim:A] interrupted by SIGTERM\n"));
  EXPECT_THAT(err, HasSubstr("[1 sim:B] interrupted by SIGTERM\n"));
  EXPECT_THAT(err, HasSubstr("eeprom-station: gang interrupted by SIGTERM; cameras "
                             "interrupted: 0 sim:A, 1 sim:B\n"));
  EXPECT_THAT(WithoutTimes(Read(dir_ / "stdout.txt")),
              HasSubstr("2 cameras: 0 OK, 0 failed, 0 did not start, 2 interrupted; T s\n"));
  // No child kept a folder: a run on it is not refused as held.
  for (const char* name : {"A", "B"}) {
    Write(dir_ / name / "camera.ini", "[Camera]\nLatencyUs=0\n");
    const Outcome after = Station(
        std::string("factory --image image.bin --family bex --no-wait --camera sim:") + name);
    EXPECT_EQ(after.status, 0) << after.err;
  }
}

#endif

}  // namespace
}  // namespace stationtest
