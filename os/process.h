// Child processes and the signals that end a run, for a program that runs several of its own
// runs at once. POSIX systems only: the Windows build has no use for them.
#pragma once

#include <string>
#include <vector>

#include "os/file.h"

namespace os {

// A child started by Spawn; the parent holds the reading ends of its pipes.
struct ChildProcess {
  int pid = -1;
  File out;     // its standard output
  File err;     // its standard error
  File status;  // its descriptor 3, a channel of its own
};

// Starts `argv[0]` (a path) with `argv`, in the current folder and environment, in a process
// group of its own (so that a terminal's Ctrl-C reaches the parent alone, which passes it on
// once), standard input from the null device, standard output, standard error and descriptor
// 3 into pipes whose reading ends are non-blocking. 0, or an errno value.
int Spawn(const std::vector<std::string>& argv, ChildProcess* child);

// The running program's executable; "" when the system does not tell.
std::string SelfExecutable();

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
  bool exited = false;
  int status = 0;
  int signal = 0;
};

// Waits for the child to end. 0, or an errno value.
int WaitChild(int pid, ChildEnd* end);
// Sends `signal` to the child's process group. 0, or an errno value.
int SignalChild(int pid, int signal);

// Waits until one of `fds` can be read (data, end of file or an error), at most `timeout_ms`
// (-1: without limit); `ready` tells which. The number ready, 0 when the time passed or a
// signal came, -1 on failure.
int WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready);
// Reads what `fd` has without waiting: 1 with bytes appended to `out`, 0 at the end of the
// file, -1 when nothing is there yet (or on an error, which ends the reading too: see `eof`).
int ReadAvailable(int fd, std::string* out, bool* eof);

// The signals that end a run by request (interrupt, terminate, hang-up, quit), caught while
// an object lives: each makes `fd()` readable and is remembered. The previous handling comes
// back when the object goes.
class EndSignals {
 public:
  EndSignals();
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  int fd() const;
  // The first signal caught; 0 when none came.
  int Caught() const;
  // Empties the pipe after a wake-up.
  void Drain() const;
};

// Ends the process as `signal` would have ended it, had it not been caught.
[[noreturn]] void EndAsSignal(int signal);

// "SIGTERM" and the like; "signal N" for one without a name.
std::string SignalName(int signal);

}  // namespace os
