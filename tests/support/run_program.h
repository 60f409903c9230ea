// Runs a program of the build as a child process, the same way on Linux and Windows: its
// arguments as given (no shell), in a folder of the test's choosing, standard input empty and
// standard output and error into files. A child that hangs is ended after `timeout_s` seconds
// (status 124), so a test fails instead of waiting for ever.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tsupport {

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::filesystem::path out;  // standard output goes here
  std::filesystem::path err;  // standard error goes here
  int timeout_s = 120;
};

// The exit status; -1 when the child could not be started or was ended by a signal.
int RunProgram(const ProgramRun& run);

// Splits a command line the way a POSIX shell splits plain words: blanks separate, single and
// double quotes keep blanks (no expansion of any kind).
std::vector<std::string> ShellWords(const std::string& line);

}  // namespace tsupport
