// Loading an image file into the page.
#include "jobs/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "factory_fixture.h"

namespace ftest {
namespace {

using ::testing::ElementsAre;

class ImageTest : public FactoryTest {
 protected:
  void Write(const std::filesystem::path& path, const Bytes& bytes) {
    // A bare file name has an empty parent path, so the current directory is passed instead. The
    // fixture's scratch directory is the current directory.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before any load reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(ImageTest, LoadsTheWholeFile) {
  const Bytes bytes = Pattern(1000);
  Write("a.bin", bytes);
  jobs::ImageBuffer image;
  ASSERT_EQ(jobs::LoadImageFile("a.bin", &image), 1);
  EXPECT_EQ(image.bytes, bytes);
  EXPECT_EQ(image.length(), 1000u);
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(ImageTest, AnEmptyFileIsAnImageOfLengthZero) {
  Write("empty.bin", {});
  jobs::ImageBuffer image;
  // The stale contents show that a successful load replaces the buffer rather than leaving the old
  // bytes behind.
  image.bytes = {1, 2, 3};
  ASSERT_EQ(jobs::LoadImageFile("empty.bin", &image), 1);
  EXPECT_EQ(image.length(), 0u);
}

TEST_F(ImageTest, AWindowsStyleRelativePathIsFound) {
  Write("images/b.bin", Pattern(10));
  jobs::ImageBuffer image;
  // The backslash separators and the leading ".\" have to resolve to the file that was written as
  // images/b.bin.
  ASSERT_EQ(jobs::LoadImageFile(".\\images\\b.bin", &image), 1);
  EXPECT_EQ(image.bytes, Pattern(10));
}

TEST_F(ImageTest, AFailedLoadKeepsThePreviousImageWhole) {
  std::filesystem::create_directory("folder.bin");
  jobs::ImageBuffer image;
  image.bytes = Pattern(64);
  // This loop covers three failures: a file that does not exist, an empty name, and a directory.
  // Each one shows one box and leaves the 64 bytes already in the buffer untouched.
  for (const char* path : {"missing.bin", "", "folder.bin"}) {
    EXPECT_EQ(jobs::LoadImageFile(path, &image), 0) << path;
    EXPECT_EQ(image.bytes, Pattern(64));
  }
  EXPECT_THAT(boxes_.shown(), ElementsAre("ERROR: Can not open Bin file ! [owned]",
                                          "ERROR: Can not open Bin file ! [owned]",
                                          "ERROR: Can not open Bin file ! [owned]"));
  EXPECT_EQ(Lines()[0],
            "{\"ev\":\"message\",\"caption\":\"ERROR\",\"text\":\"Can not open Bin file "
            "!\",\"style\":16}");
}

TEST(ImageVersion, Bytes7Then6InLowerCaseHex) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // The text is byte 7 then byte 6, each written as two lower-case hex digits. For example, 0x34
  // at index 6 and 0x12 at index 7 give "1234", and a ninth byte is ignored. An image shorter than
  // 8 bytes gives empty text.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0, 0x00, 0xAB}, "ab00"},
      {{0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x99}, "1234"},
      {{0, 0, 0, 0, 0, 0, 0x34}, ""},  // no byte 7: nothing is read past the image
      {{}, ""},
  };
  for (const Case& c : cases) {
    jobs::ImageBuffer image;
    image.bytes = c.bytes;
    EXPECT_EQ(jobs::ImageVersionText(image), c.text);
  }
}

}  // namespace
}  // namespace ftest
