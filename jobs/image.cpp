#include "jobs/image.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "config/profile.h"
#include "diag/message_box.h"
#include "diag/notes.h"
#include "diag/outcome.h"
#include "diag/texts.h"
#include "diag/trace.h"
#include "os/file.h"

namespace jobs {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The box cannot say which file or why; the note beside it does.
int Fail(const char* text, const std::string& path, const std::string& reason,
         diag::outcome::Reason code = diag::outcome::Reason::kImageOpen) {
  diag::outcome::Record(
      code, path.empty() ? "no image file is named" : "the image " + path + ": " + reason);
  diag::OwnedMessageBox(text, diag::kCaptionError, diag::kStyleError);
  if (path.empty()) {
    diag::Note("no image file is named");
  } else {
    diag::FileNote(path, reason);
  }
  return 0;
}

}  // namespace

int LoadImageFile(const std::string& path, ImageBuffer* image) {
  return LoadImageFile(path, image, LoadTraces{});
}

int LoadImageFile(const std::string& path, ImageBuffer* image, const LoadTraces& traces) {
  const std::string native = config::NativePath(path);
  if (native.empty()) return Fail(diag::kTextCanNotOpenBin, "", "");
  // Only a regular file is an image. A directory opens for reading here, and opening a pipe
  // with no writer would block the window thread for ever, so the file is opened without
  // waiting and looked at before anything is read. Binary: on Windows a text-mode read would
  // end the image at its first 0x1A byte and turn every CR LF into LF.
  os::File opened;
  if (const int code = os::OpenForReading(native, &opened); code != 0) {
    return Fail(diag::kTextCanNotOpenBin, native, diag::SystemErrorText(code));
  }
  os::FileInfo info;
  if (os::Describe(opened, &info) != 0 || info.kind != os::Kind::kRegular) {
    return Fail(diag::kTextCanNotOpenBin, native, "not a regular file");
  }
  File file(::fdopen(opened.fd(), "rb"));
  if (!file) return Fail(diag::kTextCanNotOpenBin, native, diag::SystemErrorText(errno));
  opened.Release();  // the stream closes it now
  // A 64-bit position: with Windows' 32-bit ftell a 4 GiB + 100 byte file would pass as a
  // 100-byte image.
  const int64_t end = os::SeekEndAndTell(file.get());
  if (end < 0) return Fail(diag::kTextCanNotGetSize, native, diag::SystemErrorText(errno));
  // The trace takes the size as the 32-bit count the length is held in.
  if (traces.size_known && static_cast<uint64_t>(end) <= std::numeric_limits<uint32_t>::max()) {
    diag::Trace(traces.size_known, static_cast<int>(end));
  }
  // No job takes more than 128 KiB; reading a huge (or sparse) file whole would only cost
  // memory and time before the job refused it.
  if (static_cast<uint64_t>(end) > kMaxImageFileBytes) {
    return Fail(diag::kTextCanNotOpenBin, native,
                std::to_string(end) + " bytes, more than an image can have (" +
                    std::to_string(kMaxImageFileBytes) + ")",
                diag::outcome::Reason::kImageSize);
  }
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return Fail(diag::kTextCanNotRepoint, native, diag::SystemErrorText(errno));
  }

  std::vector<uint8_t> bytes;
  try {
    bytes.assign(static_cast<size_t>(end), 0);
  } catch (const std::bad_alloc&) {
    return Fail(diag::kTextCanNotOpenBin, native, "out of memory");
  }
  // A file that delivers fewer bytes than its size would load as a corrupted image.
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return Fail(diag::kTextCanNotOpenBin, native,
                std::ferror(file.get()) ? diag::SystemErrorText(errno)
                                        : "fewer bytes than its size (the file shrank)");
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

}  // namespace jobs
