// Small helpers the fuzz targets share: a private scratch folder, whole-file writes, a silent
// message-box sink and a check that stops the run with a readable reason.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "diag/message_box.h"

namespace fuzzutil {

// A property the target checks failed: print why and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                      \
  do {                                                        \
    if (!(cond)) ::fuzzutil::Fail(#cond, __FILE__, __LINE__); \
  } while (0)

// One scratch folder per process, made on first use. Inputs are written here, never beside
// the corpus.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "eeprom_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", __FILE__, __LINE__);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Replaces `path` with exactly `bytes`.
inline void WriteWholeFile(const std::filesystem::path& path, const uint8_t* bytes, size_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open for writing", __FILE__, __LINE__);
  while (n > 0) {
    const ssize_t done = ::write(fd, bytes, n);
    if (done <= 0) Fail("write", __FILE__, __LINE__);
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  ::close(fd);
}

// Runs `body` with the scratch folder as the current directory (the readers name their files
// relative to it), and returns to the old one: libFuzzer resolves corpus paths against it.
template <typename Body>
void InScratchDir(Body&& body) {
  static const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(ScratchDir());
  body();
  std::filesystem::current_path(home);
}

// Message boxes are counted and checked, never shown.
class SilentBoxes final : public diag::MessageBoxSink {
 public:
  void Show(const std::string& text, const std::string& caption, uint32_t /*style*/,
            bool /*owned*/) override {
    ++shown;
    last_text = text;
    last_caption = caption;
  }
  int shown = 0;
  std::string last_text;
  std::string last_caption;
};

}  // namespace fuzzutil
