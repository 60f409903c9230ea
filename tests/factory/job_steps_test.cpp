// The shared job pieces that need no camera.
#include "jobs/job_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jobs/ending.h"

namespace jobs::steps {
namespace {

std::vector<uint8_t> Counting(uint32_t n) {
  std::vector<uint8_t> out(n);
  // The values run from 1 to n, so for n = 40 no byte equals the 0xFF padding and any padded
  // position can be told apart from an image byte.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i + 1);
  return out;
}

TEST(ImagePage, PadsPastTheImagesEndWith0xFF) {
  const auto image = Counting(40);
  // Each page is 32 bytes. At offset 32 of a 40-byte image, only 8 of them are image bytes and the
  // other 24 are 0xFF.
  const auto first = ImagePage(image.data(), 40, 0);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()),
            std::vector<uint8_t>(image.begin(), image.begin() + 32));
  const auto last = ImagePage(image.data(), 40, 32);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(last[i], i < 8 ? image[32 + i] : 0xFF) << i;
  const auto beyond = ImagePage(image.data(), 40, 64);
  EXPECT_EQ(std::vector<uint8_t>(beyond.begin(), beyond.end()), std::vector<uint8_t>(32, 0xFF));
  // A null image of length 0 gives an all-0xFF page rather than reading through the pointer.
  const auto empty = ImagePage(nullptr, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.end()), std::vector<uint8_t>(32, 0xFF));
}

TEST(ImageBytes, OnlyTheImagesOwnBytesCount) {
  struct Case {
    uint32_t length, offset, n, own;
  };
  // The count is min(n, length - offset) when offset < length, and 0 otherwise. The last case has
  // 0xFFFFFFFF - 0xFFFFFFF0 = 15 bytes left, and offset + n would overflow 32 bits if it were
  // computed.
  for (const Case& c :
       {Case{40, 0, 32, 32}, Case{40, 32, 32, 8}, Case{40, 40, 32, 0}, Case{40, 100, 32, 0},
        Case{0, 0, 32, 0}, Case{0xFFFFFFFF, 0xFFFFFFF0, 32, 15}}) {
    EXPECT_EQ(ImageBytesInBlock(c.length, c.offset, c.n), c.own)
        << c.length << " " << c.offset << " " << c.n;
  }
  const auto image = Counting(40);
  std::vector<uint8_t> block(image.begin() + 32, image.end());
  block.resize(32, 0x00);  // what the memory holds past the image does not matter
  // Only the first 8 block bytes are compared, because that is all the image has at offset 32.
  EXPECT_TRUE(ImageBytesMatch(image.data(), 40, 32, block.data(), 32));
  // Byte 7 is the image's last byte (image[39]), so flipping it must fail the match.
  block[7] ^= 1;
  EXPECT_FALSE(ImageBytesMatch(image.data(), 40, 32, block.data(), 32));
}

TEST(FlashBlockSize, NoBlockCrossesA64KiBBoundary) {
  struct Case {
    uint32_t offset;
    uint16_t size;
  };
  // The size is the distance to the next 64 KiB boundary, capped at 32. For example, 65520 is 16
  // short of 65536, 65535 is 1 short, and 131056 is 16 short of 131072.
  for (const Case& c : {Case{0, 32}, Case{65504, 32}, Case{65520, 16}, Case{65535, 1},
                        Case{65536, 32}, Case{131056, 16}}) {
    EXPECT_EQ(FlashBlockSize(c.offset), c.size) << c.offset;
  }
}

TEST(EepromWritableLength, TwoTo65536Bytes) {
  // Both ends are inclusive: 2 and 65536 pass, while 1 and 65537 fail.
  for (uint32_t length : {0u, 1u, 65537u, 0xFFFFFFFFu}) EXPECT_FALSE(EepromWritableLength(length));
  for (uint32_t length : {2u, 32u, 65536u}) EXPECT_TRUE(EepromWritableLength(length));
}

TEST(JobEndingNote, SaysWhatWasDoneOrPassesOnTheJobsOwnReason) {
  namespace outcome = diag::outcome;
  struct Case {
    bool ended_well;
    int32_t need_write;
    int32_t need_compare;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {true, 1, 1, "ok", "written and verified"},
      {true, 0, 1, "ok", "verified"},
      {true, 1, 0, "ok", "written, not verified (NeedCompare is 0)"},
      {true, 0, 0, "nothing-to-do",
       "NeedWriteEEPROM and NeedCompare are both 0: only the command lists ran"},
      // A failure that noted nothing is this tool's fault, and says so.
      {false, 1, 1, "unknown", "the job ended NG without saying why"},
  };
  for (const Case& c : cases) {
    // The recorded outcome is global state, so each case starts from a reset and sees no reason
    // left over from the case before.
    outcome::Reset();
    const outcome::Note note =
        jobs::JobEndingNote("NG", c.ended_well, c.need_write, c.need_compare);
    EXPECT_STREQ(outcome::Code(note.reason), c.code);
    EXPECT_EQ(note.detail, c.detail);
  }
  // Once a reason has been recorded, an NG ending passes that reason on instead of the generic
  // unknown code.
  outcome::Record(outcome::Reason::kWrite, "page write failed at 0x0040", 64);
  EXPECT_EQ(jobs::JobEndingNote("NG", false, 1, 1).reason, outcome::Reason::kWrite);
  // A job that ended well is not judged by a failure it recovered from.
  EXPECT_EQ(jobs::JobEndingNote("OK", true, 1, 1).reason, outcome::Reason::kOk);
  // The reset keeps the recorded write failure from leaking into later tests.
  outcome::Reset();
}

TEST(ProgressPos, UnsignedTruncatingWithoutOverflow) {
  // The position is done * span / total + base, truncated. Here 32 * 50 / 256 = 6.25 gives 6, and
  // 255 * 50 / 256 = 49.8 gives 49, plus 50 makes 99.
  EXPECT_EQ(ProgressPos(32, 256, 50, 0), 6);
  EXPECT_EQ(ProgressPos(255, 256, 50, 50), 99);
  EXPECT_EQ(ProgressPos(40, 40, 50, 50), 100);
  // 32-bit arithmetic would wrap here.
  EXPECT_EQ(ProgressPos(100'000'000, 100'000'000, 100, 0), 100);
  // When total is 0 the position is just the base, with no division.
  EXPECT_EQ(ProgressPos(0, 0, 100, 50), 50);
}

}  // namespace
}  // namespace jobs::steps
