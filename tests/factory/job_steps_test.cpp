// The shared job pieces that need no camera.
#include "jobs/job_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace jobs::steps {
namespace {

std::vector<uint8_t> Counting(uint32_t n) {
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i + 1);
  return out;
}

TEST(ImagePage, PadsPastTheImagesEndWith0xFF) {
  const auto image = Counting(40);
  const auto first = ImagePage(image.data(), 40, 0);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()),
            std::vector<uint8_t>(image.begin(), image.begin() + 32));
  const auto last = ImagePage(image.data(), 40, 32);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(last[i], i < 8 ? image[32 + i] : 0xFF) << i;
  const auto beyond = ImagePage(image.data(), 40, 64);
  EXPECT_EQ(std::vector<uint8_t>(beyond.begin(), beyond.end()), std::vector<uint8_t>(32, 0xFF));
  const auto empty = ImagePage(nullptr, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.end()), std::vector<uint8_t>(32, 0xFF));
}

TEST(ImageBytes, OnlyTheImagesOwnBytesCount) {
  struct Case {
    uint32_t length, offset, n, own;
  };
  for (const Case& c :
       {Case{40, 0, 32, 32}, Case{40, 32, 32, 8}, Case{40, 40, 32, 0}, Case{40, 100, 32, 0},
        Case{0, 0, 32, 0}, Case{0xFFFFFFFF, 0xFFFFFFF0, 32, 15}}) {
    EXPECT_EQ(ImageBytesInBlock(c.length, c.offset, c.n), c.own)
        << c.length << " " << c.offset << " " << c.n;
  }
  const auto image = Counting(40);
  std::vector<uint8_t> block(image.begin() + 32, image.end());
  block.resize(32, 0x00);  // what the memory holds past the image does not matter
  EXPECT_TRUE(ImageBytesMatch(image.data(), 40, 32, block.data(), 32));
  block[7] ^= 1;
  EXPECT_FALSE(ImageBytesMatch(image.data(), 40, 32, block.data(), 32));
}

TEST(FlashBlockSize, NoBlockCrossesA64KiBBoundary) {
  struct Case {
    uint32_t offset;
    uint16_t size;
  };
  for (const Case& c : {Case{0, 32}, Case{65504, 32}, Case{65520, 16}, Case{65535, 1},
                        Case{65536, 32}, Case{131056, 16}}) {
    EXPECT_EQ(FlashBlockSize(c.offset), c.size) << c.offset;
  }
}

TEST(EepromWritableLength, TwoTo65536Bytes) {
  for (uint32_t length : {0u, 1u, 65537u, 0xFFFFFFFFu}) EXPECT_FALSE(EepromWritableLength(length));
  for (uint32_t length : {2u, 32u, 65536u}) EXPECT_TRUE(EepromWritableLength(length));
}

TEST(ProgressPos, UnsignedTruncatingWithoutOverflow) {
  EXPECT_EQ(ProgressPos(32, 256, 50, 0), 6);
  EXPECT_EQ(ProgressPos(255, 256, 50, 50), 99);
  EXPECT_EQ(ProgressPos(40, 40, 50, 50), 100);
  // 32-bit arithmetic would wrap here.
  EXPECT_EQ(ProgressPos(100'000'000, 100'000'000, 100, 0), 100);
  EXPECT_EQ(ProgressPos(0, 0, 100, 50), 50);
}

}  // namespace
}  // namespace jobs::steps
