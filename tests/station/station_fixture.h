// Runs eeprom-station as a program in a scratch station folder with a simulated camera folder
// "SimCamera", and reads back what it printed and wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace stationtest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t n, uint32_t seed = 7) {
  Bytes out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

inline std::string Read(const fs::path& path) {
  return tsupport::ReadFile(path);
}

// The EEPROM as a write leaves it: the image with the signature in bytes 0 and 1.
inline Bytes Written(Bytes image) {
  image[0] = 0xAA;
  image[1] = 0x55;
  return image;
}

// The first `n` bytes (all of them when there are fewer).
inline Bytes Head(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

inline Bytes ReadBytes(const fs::path& path) {
  const std::string s = Read(path);
  return Bytes(s.begin(), s.end());
}

inline void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  tsupport::WriteFile(path, text);
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  Write(path, std::string(bytes.begin(), bytes.end()));
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;                    // standard error without its progress lines
  std::vector<std::string> progress;  // the "progress: N%" lines, in order
  std::vector<std::string> log;       // session log lines
};

// Moves the progress lines of `err` to `progress`: most tests look at the rest.
inline void SplitProgress(Outcome* run) {
  std::string rest;
  for (const std::string& line : SplitLines(run->err)) {
    if (line.rfind("progress: ", 0) == 0) {
      run->progress.push_back(line);
    } else {
      rest += line + "\n";
    }
  }
  run->err = rest;
}

// The run's `outcome` event, the line just before `end`; a test fails when it is not there.
inline nlohmann::ordered_json OutcomeEvent(const Outcome& run) {
  if (run.log.size() < 2) {
    ADD_FAILURE() << "no outcome line in a log of " << run.log.size() << " lines";
    return {};
  }
  nlohmann::ordered_json event = tsupport::ParseLine(run.log[run.log.size() - 2]);
  EXPECT_EQ(event.value("ev", ""), "outcome") << run.log[run.log.size() - 2];
  return event;
}

// The `reason` code and `result` of the outcome event, as "result/reason".
inline std::string OutcomeCode(const Outcome& run) {
  const nlohmann::ordered_json event = OutcomeEvent(run);
  return event.value("result", "?") + "/" + event.value("reason", "?");
}

class StationTest : public ::testing::Test {
 protected:
  // A fresh folder each time: a table of cases runs TearDown and SetUp between its cases.
  void SetUp() override {
    scratch_.emplace("station_test", tsupport::ScratchDir::Cwd::kStay);
    dir_ = scratch_->path();
    fs::create_directories(dir_ / "SimCamera");
    // The station refuses to run without a settings file; tests replace this one.
    Write(dir_ / "Setting.ini", "[Setting]\n");
  }
  void TearDown() override { scratch_.reset(); }

  // Runs the station in the folder with `args` (shell words), standard output and error in
  // files, after the shell commands `before` (a limit, say; POSIX only). A station that hangs
  // is ended after two minutes (status 124), so a test fails instead of waiting for ever; one
  // ended by a signal has status -1.
  Outcome Station(const std::string& args, const std::string& before = "") {
    Outcome run;
    if (before.empty()) {
      run.status = tsupport::RunProgram({EEPROM_STATION_PATH, tsupport::ShellWords(args), dir_,
                                         dir_ / "stdout.txt", dir_ / "stderr.txt"});
    } else {
#ifdef _WIN32
      ADD_FAILURE() << "shell commands before a run need a POSIX shell; skip this test on Windows";
      return run;
#else
      const std::string command = "cd '" + dir_.string() + "' && " + before +
                                  " timeout 120 '" EEPROM_STATION_PATH "' " + args +
                                  " >stdout.txt 2>stderr.txt </dev/null";
      const int raw = std::system(command.c_str());
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    }
    run.out = Read(dir_ / "stdout.txt");
    run.err = Read(dir_ / "stderr.txt");
    SplitProgress(&run);
    run.log = SplitLines(Read(dir_ / "session.jsonl"));
    return run;
  }
  Outcome Factory(const std::string& args, const std::string& before = "") {
    return Station("factory --camera sim:SimCamera --no-wait --session-log session.jsonl " + args,
                   before);
  }

  // The station runs in the folder; the test itself stays where it is.
  std::optional<tsupport::ScratchDir> scratch_;
  fs::path dir_;
};

}  // namespace stationtest
