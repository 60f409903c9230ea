#include "factory/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "config/profile.h"
#include "diag/message_box.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace factory {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int Fail(const char* text) {
  diag::OwnedMessageBox(text, diag::kCaptionError, diag::kStyleError);
  return 0;
}

}  // namespace

int LoadImageFile(const std::string& path, ImageBuffer* image) {
  return LoadImageFile(path, image, LoadTraces{});
}

int LoadImageFile(const std::string& path, ImageBuffer* image, const LoadTraces& traces) {
  const std::string native = config::NativePath(path);
  if (native.empty()) return Fail(diag::kTextCanNotOpenBin);
  // Only a regular file is an image. A directory opens for reading here, and opening a pipe
  // with no writer would block the window thread for ever, so the file is opened without
  // waiting and looked at before anything is read.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(diag::kTextCanNotOpenBin);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(diag::kTextCanNotOpenBin);
  }
  File file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return Fail(diag::kTextCanNotOpenBin);
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return Fail(diag::kTextCanNotGetSize);
  const long end = std::ftell(file.get());
  // The length is held as an unsigned 32-bit count.
  if (end < 0 || static_cast<unsigned long>(end) > std::numeric_limits<uint32_t>::max()) {
    return Fail(diag::kTextCanNotGetSize);
  }
  if (traces.size_known) diag::Trace(traces.size_known, static_cast<int>(end));
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Fail(diag::kTextCanNotRepoint);

  std::vector<uint8_t> bytes;
  try {
    bytes.assign(static_cast<size_t>(end), 0);
  } catch (const std::bad_alloc&) {
    return Fail(diag::kTextCanNotOpenBin);
  }
  // A file that delivers fewer bytes than its size would load as a corrupted image.
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return Fail(diag::kTextCanNotOpenBin);
  }
  image->bytes = std::move(bytes);
  if (traces.loaded) diag::Trace(traces.loaded, static_cast<int>(image->length()));
  return 1;
}

std::string ImageVersionText(const ImageBuffer& image) {
  if (image.length() < 8) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%2.2x%2.2x", image.bytes[7], image.bytes[6]);
  return text;
}

}  // namespace factory
