// eeprom-station against inputs and outputs that used to cost a file, a hang or a false OK:
// settings it cannot read, empty or huge images, session logs that would replace an input,
// outputs that are FIFOs, pipes whose reader is gone, and a full disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "station_fixture.h"
#include "support/platform.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kWriteAndVerify[] = "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n";

class StationSafety : public StationTest {
 protected:
  // Runs the station with standard output on a pipe whose reader has already gone away, so
  // every write there fails at once. Standard error goes to stderr.txt.
  Outcome RunWithStdoutGone(const std::string& args) {
#ifdef _WIN32
    ADD_FAILURE() << "needs a pipe without a reader and SIGPIPE; skip this test on Windows";
    (void)args;
    return {};
#else
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::string command = "cd '" + dir_.string() + "' && exec '" EEPROM_STATION_PATH "' " +
                                args + " 2>stderr.txt </dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The test runner may ignore SIGPIPE itself; the station must not rely on that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    Outcome run;
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return run;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.err = Read(dir_ / "stderr.txt");
    SplitProgress(&run);
    run.log = SplitLines(Read(dir_ / "session.jsonl"));
    return run;
#endif
  }
};

// ---------------------------------------------------------------------------------------------
// The settings file: refused before anything is written when it cannot be read.

TEST_F(StationSafety, ASettingsFileThatCannotBeReadIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& dir);
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& dir) { fs::remove(dir / "Setting.ini"); },
       "No such file or directory"},
      {"a folder",
       [](const fs::path& dir) {
         fs::remove(dir / "Setting.ini");
         fs::create_directory(dir / "Setting.ini");
       },
       "Is a directory"},
#ifndef _WIN32  // symbolic links
      {"a symbolic link loop",
       [](const fs::path& dir) {
         fs::remove(dir / "Setting.ini");
         fs::create_symlink("loop.ini", dir / "Setting.ini");
         fs::create_symlink("Setting.ini", dir / "loop.ini");
       },
       "Too many levels of symbolic links"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteBytes(dir_ / "image.bin", Pattern(64));
    c.make(dir_);
    const Outcome run = Factory("--image image.bin");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("eeprom-station: ./Setting.ini: ") + c.reason +
                           "\nreason: ./Setting.ini: " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "session.jsonl"));
    EXPECT_FALSE(fs::exists(dir_ / "Result.log"));
    EXPECT_TRUE(fs::is_empty(dir_ / "SimCamera"));
  }
}

TEST_F(StationSafety, AJobThatNeitherWritesNorComparesIsAnnouncedAndStillRuns) {
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", "[Setting]\nChipType=1\nCmdCount=1\nCmdAddr0=0x1234\nCmdVal0=1\n");
  const Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err,
            "eeprom-station: NeedWriteEEPROM and NeedCompare are both 0: the job will neither "
            "write nor compare the memory, only run its command lists\n"
            "reason: NeedWriteEEPROM and NeedCompare are both 0: only the command lists ran\n");
  EXPECT_EQ(OutcomeCode(run), "OK/nothing-to-do");
  EXPECT_THAT(run.log,
              ::testing::Contains("{\"ev\":\"result\",\"text\":\"OK\",\"color\":\"#01af01\"}"));
}

// ---------------------------------------------------------------------------------------------
// Images.

TEST_F(StationSafety, AnEmptyImageIsRefusedBeforeAnyCameraTraffic) {
  WriteBytes(dir_ / "empty.bin", {});
  for (const char* command : {"factory --family arn --image empty.bin", "update"}) {
    SCOPED_TRACE(command);
    Write(dir_ / "Setting.ini",
          "[Setting]\nNeedWriteEEPROM=1\n[UserUpdate]\nBinFilePath=empty.bin\nNeedWriteEEPROM=1\n");
    const Outcome run =
        Station(std::string(command) + " --camera sim:SimCamera --session-log session.jsonl");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "eeprom-station: the image is empty\nreason: the image is empty\n");
    EXPECT_THAT(run.log, ElementsAre("{\"ev\":\"outcome\",\"result\":\"none\",\"reason\":\"image-"
                                     "size\",\"detail\":\"the image is empty\"}",
                                     "{\"ev\":\"end\",\"exit\":2}"));
  }
}

TEST_F(StationSafety, AnImageAbove16MiBIsRefusedAtLoadingWithoutReadingIt) {
  struct Case {
    uint64_t size;
    int status;
    const char* err;
  };
  const Case cases[] = {
      // Loaded, then refused by the job: an EEPROM holds 64 KiB at most.
      {16u << 20, 1, "reason: the image has 16777216 bytes; the EEPROM takes 2 to 65536\n"},
      {(16u << 20) + 1, 2,
       "ERROR: Can not open Bin file !\neeprom-station: big.bin: 16777217 bytes, more than an "
       "image can have (16777216)\nreason: the image big.bin: 16777217 bytes, more than an image "
       "can have (16777216)\n"},
      // Sparse: reading it whole would take seconds and gigabytes.
      {uint64_t{3} << 30, 2,
       "ERROR: Can not open Bin file !\neeprom-station: big.bin: 3221225472 bytes, more than an "
       "image can have (16777216)\nreason: the image big.bin: 3221225472 bytes, more than an "
       "image can have (16777216)\n"},
      // Beyond a 32-bit length as well: the same refusal.
      {uint64_t{5} << 30, 2,
       "ERROR: Can not open Bin file !\neeprom-station: big.bin: 5368709120 bytes, more than an "
       "image can have (16777216)\nreason: the image big.bin: 5368709120 bytes, more than an "
       "image can have (16777216)\n"},
  };
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(dir_ / "big.bin");
    Write(dir_ / "big.bin", "");
    fs::resize_file(dir_ / "big.bin", c.size);
    const Outcome run = Factory("--image big.bin");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

// ---------------------------------------------------------------------------------------------
// The session log's path.

TEST_F(StationSafety, ASessionLogThatWouldReplaceAnInputIsRefusedAndTheInputKept) {
  SKIP_ON_WINDOWS("symbolic links");
#ifndef _WIN32
  struct Case {
    const char* name;
    const char* command;
    const char* log;
    const char* refusal;  // what the line says the log would do
  };
  const Case cases[] = {
      {"the settings file", "factory --image image.bin", "Setting.ini",
       "would replace the settings file"},
      {"the settings file by another name", "factory --image image.bin", "SimCamera/../Setting.ini",
       "would replace the settings file"},
      {"a link to the settings file", "factory --image image.bin", "link.jsonl",
       "would replace the settings file"},
      {"the image", "factory --image image.bin", "image.bin", "would replace the image"},
      {"the start-up image", "factory", "bin/start.bin", "would replace the image"},
      {"the update's image", "update", "upd.bin", "would replace the image"},
      {"an existing result log", "factory --image image.bin", "Result.log",
       "would replace the result log"},
      {"a result log still to come", "factory --image image.bin", "Result.log",
       "would replace the result log"},
      {"a memory file", "factory --image image.bin", "SimCamera/eeprom.bin",
       "would be written into the simulated camera folder"},
      {"a memory file still to come", "factory --image image.bin", "SimCamera/flash.bin",
       "would be written into the simulated camera folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string settings =
        "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\nUseIniFilePath=1\n"
        "BinFilePath=.\\bin\\start.bin\n[UserUpdate]\nBinFilePath=upd.bin\nNeedWriteEEPROM=1\n"
        "ChipType=1\n";
    Write(dir_ / "Setting.ini", settings);
    WriteBytes(dir_ / "image.bin", Pattern(64, 1));
    WriteBytes(dir_ / "bin" / "start.bin", Pattern(64, 2));
    WriteBytes(dir_ / "upd.bin", Pattern(64, 3));
    WriteBytes(dir_ / "SimCamera" / "eeprom.bin", Pattern(65536, 4));
    fs::create_symlink("Setting.ini", dir_ / "link.jsonl");
    if (std::string(c.name) == "an existing result log") Write(dir_ / "Result.log", "old\r\n");
    const Outcome run = Station(std::string(c.command) +
                                " --camera sim:SimCamera --no-wait --session-log " + c.log);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(std::string("eeprom-station: the session log ") + c.log + " " +
                                    c.refusal));
    EXPECT_EQ(Read(dir_ / "Setting.ini"), settings);
    EXPECT_EQ(ReadBytes(dir_ / "image.bin"), Pattern(64, 1));
    EXPECT_EQ(ReadBytes(dir_ / "bin" / "start.bin"), Pattern(64, 2));
    EXPECT_EQ(ReadBytes(dir_ / "upd.bin"), Pattern(64, 3));
    EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), Pattern(65536, 4));
    EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "flash.bin"));
    EXPECT_EQ(fs::exists(dir_ / "Result.log"), std::string(c.name) == "an existing result log");
  }
#endif
}

TEST_F(StationSafety, ASessionLogThatIsNeitherAFileNorATerminalIsRefusedWithoutWaiting) {
  SKIP_ON_WINDOWS("a FIFO");
#ifndef _WIN32
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  ASSERT_EQ(::mkfifo((dir_ / "log.fifo").c_str(), 0644), 0);
  fs::create_directory(dir_ / "logs");
  fs::create_symlink("SimCamera/eeprom.bin", dir_ / "dangling.jsonl");
  struct Case {
    const char* log;
    const char* err;
  };
  const Case cases[] = {
      // No reader: opening it for writing would wait for one for ever.
      {"log.fifo",
       "eeprom-station: can not write the session log log.fifo: No such device or "
       "address\n"},
      {"logs", "eeprom-station: can not write the session log logs: Is a directory\n"},
      {"/dev/null",
       "eeprom-station: the session log /dev/null is neither a regular file nor a "
       "terminal\n"},
      // Opening it would create SimCamera/eeprom.bin.
      {"dangling.jsonl",
       "eeprom-station: the session log dangling.jsonl is a symbolic link to a file that does "
       "not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // A regression would hang; the fixture's time-out turns that into a failure.
    const Outcome run = Station(
        std::string("factory --camera sim:SimCamera --no-wait --image image.bin --session-log ") +
        c.log);
    EXPECT_EQ(run.status, 2);
    // The line, then the same as the reason (there is no log to hold an outcome).
    const std::string line = std::string(c.err).substr(std::string("eeprom-station: ").size());
    EXPECT_EQ(run.err, std::string(c.err) + "reason: " + line);
    EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));
  }
#endif
}

TEST_F(StationSafety, ASessionLogOnStandardOutputStaysPureJsonLines) {
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  const Outcome run =
      Station("factory --camera sim:SimCamera --no-wait --image image.bin --session-log -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "OK\nreason: written and verified\n");
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("{\"ev\":\""));
  EXPECT_EQ(lines.back(), "{\"ev\":\"end\",\"exit\":0}");
}

// ---------------------------------------------------------------------------------------------
// Outputs that fail while the job runs: the job's own line stays, the exit status says the
// record was lost, and the camera is saved all the same.

TEST_F(StationSafety, AResultLineNobodyReadsIsReportedAndTheCameraStillSaved) {
  SKIP_ON_WINDOWS("a pipe whose reader went away");
#ifndef _WIN32
  const Bytes image = Pattern(256);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  // Before, SIGPIPE ended the station (status 141) before the camera was saved.
  const Outcome run =
      RunWithStdoutGone("factory --camera sim:SimCamera --no-wait --image image.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "eeprom-station: the result line could not be written\n"
            "reason: the result line could not be written\n");
  EXPECT_EQ(Head(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), 256), Written(image));
#endif
}

TEST_F(StationSafety, ASessionLogWhoseReaderWentAwayIsReportedAndTheCameraStillSaved) {
  SKIP_ON_WINDOWS("a pipe whose reader went away");
#ifndef _WIN32
  const Bytes image = Pattern(256);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  const Outcome run = RunWithStdoutGone(
      "factory --camera sim:SimCamera --no-wait --image image.bin --session-log -");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "OK\neeprom-station: the session log - could not be written in full: Broken pipe\n"
            "reason: the session log could not be written in full: Broken pipe\n");
  EXPECT_EQ(Head(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), 256), Written(image));
#endif
}

// A disk that fills up, made with the file size limit of the station's process (SIGXFSZ is the
// station's to ignore): 512-byte blocks in the shell's `ulimit -f`.
TEST_F(StationSafety, ASessionLogCutByAFullDiskIsReported) {
  SKIP_ON_WINDOWS("a file size limit (ulimit -f)");
#ifndef _WIN32
  const Bytes image = Pattern(256);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nEepromSize=256\n");
  // No results store: it would meet the limit too.
  const Outcome run = Factory("--image image.bin --results none", "ulimit -f 4 &&");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err,
            "eeprom-station: the session log session.jsonl could not be written in full: File too "
            "large\nreason: the session log could not be written in full: File too large\n");
  EXPECT_EQ(fs::file_size(dir_ / "session.jsonl"), 2048u);
  EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), Written(image));
#endif
}

TEST_F(StationSafety, AResultLogRecordLostToAFullDiskIsReportedLikeAFailedOpen) {
  SKIP_ON_WINDOWS("a file size limit (ulimit -f)");
#ifndef _WIN32
  const Bytes image = Pattern(256);
  WriteBytes(dir_ / "image.bin", image);
  // The first compare fails on byte 9, the record is due, the rewrite then passes.
  Write(dir_ / "Setting.ini", std::string(kWriteAndVerify) + "RecoverEEPROM=1\nCompareTimes=1\n");
  Write(dir_ / "SimCamera" / "camera.ini",
        "[Camera]\nEepromSize=256\n[Faults]\nEepromReadFlips=9:1\n");
  Write(dir_ / "Result.log", std::string(1020, 'x'));
  // No session log and no results store: they would meet the limit first.
  const Outcome run = Station(
      "factory --camera sim:SimCamera --no-wait --image image.bin --results none", "ulimit -f 2 &&");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err,
            "ERROR: Open log file failed !\n"
            "eeprom-station: Result.log: the record was not written: File too large\n"
            "reason: a record of Result.log was lost\n");
  // The 4 bytes that fitted were taken out again: no half record.
  EXPECT_EQ(Read(dir_ / "Result.log"), std::string(1020, 'x'));
  EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), Written(image));
#endif
}

TEST_F(StationSafety, AResultLogThatIsAFifoDoesNotHoldUpTheJob) {
  SKIP_ON_WINDOWS("a FIFO");
#ifndef _WIN32
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", kWriteAndVerify);
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  ASSERT_EQ(::mkfifo((dir_ / "Result.log").c_str(), 0644), 0);
  const Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "NG\n");
  EXPECT_EQ(run.err,
            "ERROR: Open log file failed !\n"
            "eeprom-station: Result.log: cannot be opened: No such device or address\n"
            "reason: compare failed at 0x0009: expected a1, read 5e (attempt 1 of 1)\n");
  // The job went on to its ending: the camera was released and the run ended.
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":1}");
#endif
}

}  // namespace
}  // namespace stationtest
