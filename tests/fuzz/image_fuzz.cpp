// Feeds arbitrary bytes to the image loading as a .bin file: the loader itself and the factory
// page's Load, under a Windows-style relative name as the settings give it. The loaded image
// must be exactly the file, the version text the one of bytes 7 and 6, and a failed load must
// leave the image held before it untouched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/message_box.h"
#include "factory/page_model.h"
#include "fuzz_util.h"
#include "jobs/image.h"

namespace {

fuzzutil::SilentBoxes boxes;

std::string ExpectedVersion(const uint8_t* data, size_t size) {
  if (size < 8) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x", data[7], data[6]);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  diag::SetMessageBoxSink(&boxes);
  std::filesystem::create_directories(fuzzutil::ScratchDir() / "images");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  fuzzutil::InScratchDir([&] {
    fuzzutil::WriteWholeFile("images/input.bin", data, size);
    boxes.shown = 0;

    jobs::ImageBuffer image;
    FUZZ_CHECK(jobs::LoadImageFile("images\\input.bin", &image) == 1);
    FUZZ_CHECK(image.bytes == bytes);
    FUZZ_CHECK(image.length() == size);
    FUZZ_CHECK(jobs::ImageVersionText(image) == ExpectedVersion(data, size));

    // A file that is not there: the owned box, and the image loaded before stays whole.
    FUZZ_CHECK(jobs::LoadImageFile("images\\missing.bin", &image) == 0);
    FUZZ_CHECK(image.bytes == bytes);
    FUZZ_CHECK(boxes.shown == 1 && boxes.last_text == "Can not open Bin file !");

    factory::FactoryPageModel page;
    FUZZ_CHECK(page.LoadFromPath("images\\input.bin", "input.bin"));
    const factory::FactoryPageModel::State state = page.state();
    FUZZ_CHECK(state.read_write_enabled);
    FUZZ_CHECK(state.version == ExpectedVersion(data, size));
    FUZZ_CHECK(page.image().bytes == bytes);
    FUZZ_CHECK(!page.LoadFromPath("images", "images"));
    FUZZ_CHECK(page.image().bytes == bytes);
    FUZZ_CHECK(page.state().version == state.version);
  });
  return 0;
}
