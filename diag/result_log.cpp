#include "diag/result_log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "diag/message_box.h"
#include "diag/session_log.h"
#include "diag/texts.h"

namespace diag {
namespace {

constexpr std::size_t kTextBuffer = 512;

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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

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

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(kResultLogFile, "ab"));
  if (!file) {
    MessageBoxA(kTextOpenLogFailed, kCaptionError, kStyleError);
    return 0;
  }

  const std::tm t = LocalTimeNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d : ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const std::string record = std::string(stamp) + WithCrLf(text);
  std::fwrite(record.data(), 1, record.size(), file.get());
  file.reset();
  session::Log(text);
  return 1;
}

void SetLocalTimeSource(std::function<std::tm()> source) {
  std::lock_guard lock(time_mutex);
  time_source = std::move(source);
}

}  // namespace diag
