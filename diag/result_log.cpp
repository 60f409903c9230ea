#include "diag/result_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "diag/message_box.h"
#include "diag/notes.h"
#include "diag/session_log.h"
#include "diag/texts.h"

namespace diag {
namespace {

constexpr std::size_t kTextBuffer = 512;

std::atomic<int> lost_records{0};
std::mutex time_mutex;
std::function<std::tm()> time_source;

std::tm LocalTimeNow() {
  std::function<std::tm()> source;
  {
    std::lock_guard lock(time_mutex);
    source = time_source;
  }
  if (source) return source();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Records are Windows text: a bare LF becomes CR LF; a CR LF already there is kept as is.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Opens Result.log for one record without waiting: a FIFO in its place would otherwise block
// the job with the camera bound. Only a regular file takes records. -1 with `why` set.
int OpenForRecord(std::string* why) {
  const int fd =
      ::open(kResultLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = "cannot be opened: " + SystemErrorText(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "cannot be opened: not a regular file";
    return -1;
  }
  return fd;
}

// One write call for the whole record, so that records of several processes never interleave;
// a short write (a full disk) is finished or reported. 1 when all of it is in the file. A
// record that could not be finished is taken out again, so the file never ends in half a
// record, unless another writer has appended since (its record is worth more than a tidy end).
int AppendRecord(int fd, const std::string& record) {
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  std::size_t done = 0;
  int error = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0) return 1;
  struct stat after {};
  if (sized && done > 0 && ::fstat(fd, &after) == 0 &&
      after.st_size == before.st_size + static_cast<off_t>(done)) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
  }
  errno = error;
  return 0;
}

int Refuse(const std::string& why) {
  ++lost_records;
  MessageBoxA(kTextOpenLogFailed, kCaptionError, kStyleError);
  FileNote(kResultLogFile, why);
  return 0;
}

}  // namespace

int LogResult(const char* format, ...) {
  char text[kTextBuffer] = {};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
  }

  std::string why;
  const int fd = OpenForRecord(&why);
  if (fd < 0) return Refuse(why);

  const std::tm t = LocalTimeNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d : ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const std::string record = std::string(stamp) + WithCrLf(text);
  const bool written = AppendRecord(fd, record) != 0;
  const int write_error = errno;
  // A network or full file system may report a lost write only when the file is closed.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    // A record is never reported as written when it is not: the box a failed open shows.
    return Refuse("the record was not written: " + SystemErrorText(!written ? write_error : errno));
  }
  session::Log(text);
  return 1;
}

int LostResultRecords() {
  return lost_records.load();
}

void ResetLostResultRecords() {
  lost_records.store(0);
}

void SetLocalTimeSource(std::function<std::tm()> source) {
  std::lock_guard lock(time_mutex);
  time_source = std::move(source);
}

}  // namespace diag
