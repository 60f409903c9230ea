// A camera whose replies are shorter than what they announce: the read operations fail instead
// of passing the zeros of their own buffers off as camera memory, and a flash job against such
// a camera cannot end in a success it never verified.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "badinput_fixture.h"
#include "camera/binding.h"
#include "camera/commands.h"
#include "factory/job_params.h"
#include "factory/jobs.h"
#include "factory/page_view.h"
#include "userupdate/job_params.h"
#include "userupdate/jobs.h"

namespace badinput {
namespace {

struct ReplyCase {
  const char* name;
  const char* camera_ini;  // in both wire forms: "[Camera]\nTopology=..." is put in front
  bool register_read;      // what ReadRegister, ReadEepromPage and ReadFlashBlock give
  bool page_read;
  bool block_read;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ShortReply : public BadInputTest,
                   public ::testing::WithParamInterface<std::tuple<ReplyCase, int>> {};

TEST_P(ShortReply, ReadsSucceedOnlyWithTheWholeReply) {
  const auto& [c, topology] = GetParam();
  const Bytes eeprom = Pattern(65536, 11);
  const Bytes flash = Pattern(131072, 12);
  UseCamera("[Camera]\nStrict=0\nTopology=" + std::to_string(topology) + "\n" + c.camera_ini,
            eeprom, flash);
  ASSERT_TRUE(camera::BindCamera());

  uint16_t value = 0xBEEF;
  EXPECT_EQ(camera::ReadRegister(0x811A, &value), c.register_read ? 1 : 0);
  if (c.register_read) {
    EXPECT_EQ(value, 7);
  }

  std::vector<uint8_t> page(32, 0xEE);
  EXPECT_EQ(camera::ReadEepromPage(0x40, page.data()), c.page_read ? 1 : 0);
  if (c.page_read) {
    EXPECT_EQ(page, Bytes(eeprom.begin() + 0x40, eeprom.begin() + 0x60));
  }

  std::vector<uint8_t> block(32, 0xEE);
  uint16_t count = 32;
  EXPECT_EQ(camera::ReadFlashBlock(0x80, &count, block.data()), c.block_read ? 1 : 0);
  if (c.block_read) {
    EXPECT_EQ(count, 32);
    EXPECT_EQ(block, Bytes(flash.begin() + 0x80, flash.begin() + 0xA0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ShortReply,
    ::testing::Combine(
        ::testing::Values(ReplyCase{"Whole", "", true, true, true},
                          // Every reply cut to its 4-byte header: values still arrive.
                          ReplyCase{"HeaderOnly", "[Faults]\nReplyBytes=4\n", true, false, false},
                          ReplyCase{"ThreeBytes", "[Faults]\nReplyBytes=3\n", false, false, false},
                          ReplyCase{"Empty", "[Faults]\nReplyBytes=0\n", false, false, false},
                          // One byte short of the page and of the block.
                          ReplyCase{"OneShort", "[Faults]\nReplyBytes=35\n", true, false, false}),
        ::testing::Values(1, 0)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Node" : "_Tunnel");
    });

class NullView final : public factory::PageView {
 public:
  void SetProgressPos(int) override {}
  void EnableReadWriteButton(bool) override {}
  void SetResultText(const std::string& text) override { result = text; }
  std::string result;
};

// The flash keeps what it held (0xFF) while every block read delivers only its header, which
// announces the 32 bytes asked for: an image of zeros must not "verify" against the padding.
constexpr char kHeaderOnlyCamera[] = "[Faults]\nIgnoreWrites=1\nReplyBytes=4\n";

TEST_F(BadInputTest, FactoryFlashJobIsNotFooledByHeaderOnlyReplies) {
  camera::sim::SimCamera& sim = UseCamera(kHeaderOnlyCamera);
  Bytes image(4096, 0x00);
  NullView view;
  factory::FactoryJobParamsRecord& p = factory::FactoryJobParams;
  p.window = &view;
  p.image = image.data();
  p.length = static_cast<uint32_t>(image.size());
  p.NeedWriteEEPROM = 1;
  p.NeedCompare = 1;
  p.CompareTimes = 2;

  EXPECT_EQ(factory::RunCylJob(&p), 0);
  EXPECT_EQ(view.result, "NG");
  EXPECT_EQ(sim.Flash(), Bytes(131072, 0xFF));
}

TEST_F(BadInputTest, UserFlashJobIsNotFooledByHeaderOnlyReplies) {
  UseCamera(kHeaderOnlyCamera);
  Bytes image(4096, 0x00);
  userupdate::UserJobParamsRecord& p = userupdate::UserJobParams;
  p.image = image.data();
  p.length = static_cast<uint32_t>(image.size());
  p.NeedWriteEEPROM = 1;
  p.NeedCompare = 1;
  p.CompareTimes = 2;

  EXPECT_EQ(userupdate::RunCylUserJob(&p), 0u);
  EXPECT_EQ(boxes_.shown(), std::vector<std::string>{"ERROR: Update Flash failed !"});
}

}  // namespace
}  // namespace badinput
