/*
 * Runs the station binary as a child process for a test and collects what it prints. StartStation
 * forks, and the child sends stdout and stderr to files in the run directory, moves there and
 * execs the binary with a rebuilt environment. The caller must then call WaitStation to reap the
 * child and get its status, after which out() and err() read the files. XferLines picks the
 * transfer records out of a session log.
 */
#include "station_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "support/scratch_dir.h"

namespace usbtest {

std::string StationRun::out() const {
  return tsupport::ReadFile(dir / "stdout");
}

std::string StationRun::err() const {
  return tsupport::ReadFile(dir / "stderr");
}

StationRun StartStation(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  StationRun run;
  run.dir = dir;
  std::vector<std::string> words = {EEPROM_STATION_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, which stay alive until the child execs.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The test's environment (umockdev's preload and test bed), with uevent sockets named per
  // process: a gang's processes would otherwise take each other's.
  std::vector<std::string> env;
  // EEPROM_UEVENT_SOCKET_NAMES goes first in the preload list, and any existing LD_PRELOAD is
  // taken out of the copied environment and appended after it. substr(11) skips "LD_PRELOAD=".
  std::string preload = EEPROM_UEVENT_SOCKET_NAMES;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      preload += ":" + entry.substr(11);  // before umockdev's, whose binds it takes over
    } else {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (dir / "stdout").string();
  const std::string err = (dir / "stderr").string();
  const std::string where = dir.string();
  // A failed fork leaves pid at -1, which WaitStation's check rejects.
  run.pid = fork();
  if (run.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 marks a failure to set up the output files or directory; 127, below, marks a
    // failed execve.
    if (o < 0 || e < 0 || chdir(where.c_str()) != 0) _exit(126);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return run;
}

void WaitStation(StationRun* run) {
  ASSERT_GT(run->pid, 0);
  ASSERT_EQ(waitpid(run->pid, &run->status, 0), run->pid);
}

std::vector<std::string> XferLines(const std::string& session_log) {
  std::vector<std::string> out;
  std::istringstream in(session_log);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only for the prefix, so only lines that begin with the xfer
    // event are kept, in log order.
    if (line.rfind("{\"ev\":\"xfer\"", 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace usbtest
