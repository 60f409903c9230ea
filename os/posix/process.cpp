/*
 * Starts child programs with their output and a status channel on pipes, and waits for and signals
 * them. It also turns end signals into a descriptor that a poll loop can watch. Spawn hands back
 * nonblocking read ends that WaitReadable and ReadAvailable serve, and SignalChild reaches the
 * child's whole process group. EndSignals records the first signal and writes a byte to a pipe,
 * then restores the earlier handlers when it goes.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

extern char** environ;

namespace os {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The handler can only reach globals; one EndSignals lives at a time.
int signal_pipe[2] = {-1, -1};
std::atomic<int> first_signal{0};
struct sigaction previous[sizeof(kEndSignals) / sizeof(kEndSignals[0])];

void OnEndSignal(int signal) {
  // errno is saved and restored, so the interrupted code does not see the pipe write's error.
  const int saved = errno;
  int expected = 0;
  // Only the first signal is kept, since later ones fail the compare-exchange against 0.
  first_signal.compare_exchange_strong(expected, signal);
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

int MakePipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

}  // namespace

int Spawn(const std::vector<std::string>& argv, ChildProcess* child) {
  if (argv.empty()) return EINVAL;
  // These are pipes for the child's standard output, standard error and descriptor 3. If a later
  // pipe fails, close_all closes whichever ones were made.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* p : {out, err, status}) {
      for (int i = 0; i < 2; ++i) {
        if (p[i] >= 0) ::close(p[i]);
      }
    }
  };
  int code = MakePipe(out);
  if (code == 0) code = MakePipe(err);
  if (code == 0) code = MakePipe(status);
  if (code != 0) {
    close_all();
    return code;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so only these reach the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, status[1], 3);
  // Group 0 puts the child in a new group led by itself, which SignalChild's negative pid then
  // reaches.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The child starts with the signal handling a fresh program has, whatever the parent set.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : kEndSignals) sigaddset(&defaults, s);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must name the program's file.
  code = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  ::close(status[1]);
  // With the parent's write ends closed, a read end sees end of file once the child's copies are
  // all closed.
  if (code != 0) {
    ::close(out[0]);
    ::close(err[0]);
    ::close(status[0]);
    return code;
  }
  // Nonblocking read ends let ReadAvailable return -1 instead of waiting when nothing has arrived.
  for (const int fd : {out[0], err[0], status[0]}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  child->pid = pid;
  child->out = File(out[0]);
  child->err = File(err[0]);
  child->status = File(status[0]);
  return 0;
}

std::string SelfExecutable() {
  char path[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

int WaitChild(int pid, ChildEnd* end) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return errno;
  }
  end->exited = WIFEXITED(status);
  // The exit code is kept only for a normal exit, and the signal only when one ended the child;
  // each is 0 otherwise.
  end->status = end->exited ? WEXITSTATUS(status) : 0;
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return 0;
}

int SignalChild(int pid, int signal) {
  return ::kill(-pid, signal) == 0 ? 0 : errno;
}

int WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready) {
  std::vector<pollfd> polled(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) polled[i] = {fds[i], POLLIN, 0};
  ready->assign(fds.size(), false);
  const int n = ::poll(polled.data(), polled.size(), timeout_ms);
  // An interrupted poll counts as a timeout: it returns 0 with nothing ready.
  if (n < 0) return errno == EINTR ? 0 : -1;
  // Any returned event, hang-up or error included, marks the descriptor ready, so the caller's
  // read learns of the end there.
  for (size_t i = 0; i < fds.size(); ++i) (*ready)[i] = polled[i].revents != 0;
  return n;
}

int ReadAvailable(int fd, std::string* out, bool* eof) {
  *eof = false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    out->append(buffer, static_cast<size_t>(n));
    return 1;
  }
  // End of file and any error other than "nothing yet" or an interruption end the stream; those
  // two give -1, to try later.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    *eof = true;
    return 0;
  }
  return -1;
}

EndSignals::EndSignals() {
  first_signal.store(0);
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof(kEndSignals) / sizeof(kEndSignals[0]); ++i) {
    ::sigaction(kEndSignals[i], &action, &previous[i]);
  }
}

EndSignals::~EndSignals() {
  for (size_t i = 0; i < sizeof(kEndSignals) / sizeof(kEndSignals[0]); ++i) {
    ::sigaction(kEndSignals[i], &previous[i], nullptr);
  }
  for (int& fd : signal_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int EndSignals::fd() const {
  return signal_pipe[0];
}

int EndSignals::Caught() const {
  return first_signal.load();
}

// Empties the pipe so a later poll wakes only for a new signal; the nonblocking read ends the loop
// once the pipe is empty.
void EndSignals::Drain() const {
  char buffer[64];
  while (signal_pipe[0] >= 0 && ::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void EndAsSignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

std::string SignalName(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

}  // namespace os
