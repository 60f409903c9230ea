// Loading a .bin image into the page and the image's version text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jobs {

// The loaded image: exactly the file's bytes. The jobs patch bytes 0 and 1 (and the Arn
// unlock byte) in place.
struct ImageBuffer {
  std::vector<uint8_t> bytes;
  uint8_t* data() { return bytes.data(); }
  uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
};

// The largest file that is read as an image: far above any job's limit, far below what would
// make loading slow.
inline constexpr uint32_t kMaxImageFileBytes = 16u * 1024 * 1024;

// Reads the file at `path` (a Windows-style relative path is mapped) into a new buffer and
// replaces `image` with it only when the whole file was read. On failure shows the owned
// "ERROR" box ("Can not open Bin file !", "Can not get the file size !" or "Can not repoint
// to beginning of file !"; "Can not open Bin file !" also for a file above kMaxImageFileBytes),
// with a note on standard error naming the file and the reason, and leaves `image` whole. Traces
// "Bin File length = %d".
int LoadImageFile(const std::string& path, ImageBuffer* image);

// The trace lines of a load, each a format with one %d (nullptr: none). The page traces the
// length once the image is in; the update dialog traces the size as soon as it is known.
struct LoadTraces {
  const char* size_known = nullptr;
  const char* loaded = "Bin File length = %d";
};
// As above, with the given trace lines.
int LoadImageFile(const std::string& path, ImageBuffer* image, const LoadTraces& traces);

// "%2.2x%2.2x" of image bytes 7 and 6; empty for an image without them.
std::string ImageVersionText(const ImageBuffer& image);

}  // namespace jobs
