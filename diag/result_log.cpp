#include "diag/result_log.h"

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
#include "os/file.h"
#include "os/local_time.h"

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
  os::LocalTime(now, &local);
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
// the job with the camera bound. Only a regular file takes records. 1, or 0 with `why` set.
int OpenForRecord(os::File* file, std::string* why) {
  os::OpenOptions options;
  options.write = options.create = options.append = true;
  if (const int code = os::Open(kResultLogFile, options, file); code != 0) {
    *why = "cannot be opened: " + SystemErrorText(code);
    return 0;
  }
  os::FileInfo info;
  if (os::Describe(*file, &info) != 0 || info.kind != os::Kind::kRegular) {
    *file = os::File();
    *why = "cannot be opened: not a regular file";
    return 0;
  }
  return 1;
}

// One write call for the whole record, so that records of several processes never interleave;
// a short write (a full disk) is finished or reported. 1 when all of it is in the file. A
// record that could not be finished is taken out again, so the file never ends in half a
// record, unless another writer has appended since (its record is worth more than a tidy end).
int AppendRecord(const os::File& file, const std::string& record, int* error) {
  os::FileInfo before, after;
  const bool sized = os::Describe(file, &before) == 0;
  std::size_t done = 0;
  *error = os::WriteAll(file, record.data(), record.size(), &done);
  if (*error == 0) return 1;
  if (sized && done > 0 && os::Describe(file, &after) == 0 && after.size == before.size + done) {
    [[maybe_unused]] const int ignored = os::Truncate(file, before.size);
  }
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
  os::File file;
  if (!OpenForRecord(&file, &why)) return Refuse(why);

  const std::tm t = LocalTimeNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d : ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const std::string record = std::string(stamp) + WithCrLf(text);
  int write_error = 0;
  const bool written = AppendRecord(file, record, &write_error) != 0;
  // A network or full file system may report a lost write only when the file is closed.
  const int close_error = file.Close();
  if (!written || close_error != 0) {
    // A record is never reported as written when it is not: the box a failed open shows.
    return Refuse("the record was not written: " +
                  SystemErrorText(!written ? write_error : close_error));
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
