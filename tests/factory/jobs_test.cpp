// The three factory jobs against the simulated camera.
#include "factory/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/sim/sim_controller.h"
#include "config/switches.h"
#include "factory/result_color.h"
#include "factory_fixture.h"

namespace ftest {
namespace {

using ::testing::ElementsAre;

constexpr char kRed[] = "#ff0000";
constexpr char kGreen[] = "#01af01";
const std::string kPath = camera::sim::kDefaultDevicePath;

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  Bytes out(n, 0xFF);
  for (size_t i = 0; i < n && from + i < b.size(); ++i) out[i] = b[from + i];
  return out;
}

class JobsTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    // The page paints red from its opening on.
    factory::ResultColor.store(factory::kResultRed);
  }
};

// ---------------------------------------------------------------------------------------------
// Main paths, byte for byte. A 40-byte image: the second page or block is 8 image bytes and
// 24 bytes of 0xFF.

TEST_F(JobsTest, BexWriteAndVerifySendsExactlyThePagesAndKeepsTheCameraBound) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunBexJob(&Params(&image)), 1);

  Bytes written = original;
  written[0] = 0xAA;
  written[1] = 0x55;
  Bytes first = Slice(original, 0, 32);
  first[0] = first[1] = 0x00;
  Wire want;
  want.Bind(kPath).Button(0).Result("", kRed);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  want.WriteEepromPage(0, first).Progress(0);
  want.WriteEepromPage(32, Slice(original, 32, 32)).Progress(40);
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  want.WriteRegister(0x810F, 0x24).WriteRegister(0x810E, 0x04);
  want.ReadEepromPage(0, Slice(written, 0, 32)).Progress(50);
  want.ReadEepromPage(32, Slice(written, 32, 32)).Progress(90);
  want.Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);

  EXPECT_EQ(image, written);  // the page's image carries the signature now
  const Bytes eeprom = sim_->Eeprom();
  EXPECT_EQ(Slice(eeprom, 0, 64), Slice(written, 0, 64));
  EXPECT_TRUE(camera::BoundCamera.filter);  // the OK ending of this family keeps the binding
  EXPECT_THAT(view_.calls(),
              ElementsAre("button off", "result ", "progress 0", "progress 40", "progress 50",
                          "progress 90", "result OK", "button on", "progress 0"));
  EXPECT_EQ(factory::ResultColor.load(), factory::kResultGreen);
  EXPECT_EQ(ResultLog(), "");
}

TEST_F(JobsTest, ArnWriteAndVerifyStagesPagesAndComparesByteByByte) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunArnJob(&Params(&image)), 1);

  Bytes written = original;
  written[0] = 0xAA;
  written[1] = 0x55;
  Bytes first = Slice(original, 0, 32);
  first[0] = first[1] = 0x00;
  Wire want;
  want.Bind(kPath).Button(0).Result("", kRed);
  want.WriteRegister(0x811E, 0x21);
  want.WriteEepromPageStaged(0, first).Progress(0);
  want.WriteEepromPageStaged(32, Slice(original, 32, 32)).Progress(40);
  want.WriteEepromByte(0, 0xAA).WriteEepromByte(1, 0x55);
  want.Release().Bind(kPath);
  want.ReadEepromByte(0, 0xAA).ReadEepromByte(1, 0x55);
  for (uint32_t i = 0; i < 40; ++i) {
    want.ReadEepromByte(static_cast<uint16_t>(i), written[i]);
    want.Progress(static_cast<int>(i * 50 / 40 + 50));
  }
  want.Release().Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);
  EXPECT_EQ(Slice(sim_->Eeprom(), 0, 64), Slice(written, 0, 64));
  EXPECT_FALSE(camera::BoundCamera.filter);
}

TEST_F(JobsTest, CylWriteAndVerifyDetectsTheFlashAndWritesBlocksInBankZero) {
  UseCamera("");
  const Bytes original = Pattern(40);
  Bytes image = original;
  ASSERT_EQ(factory::RunCylJob(&Params(&image)), 1);

  Wire want;
  want.Button(0).Result("", kRed).Bind(kPath);
  want.ReadRegister(0xB007, 0x00);
  want.ReadFlashId(0x1340EF);
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 5).SendFlashSetup();
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  want.WriteRegister(0x8114, 0);
  want.WriteFlashBlock(0, Slice(original, 0, 32)).Progress(40);
  want.WriteFlashBlock(32, Slice(original, 32, 32)).Progress(50);
  want.WriteRegister(0x811B, 0).WriteRegister(0x8103, 0x24);
  want.WriteRegister(0x8114, 0);
  want.ReadFlashBlock(0, Slice(original, 0, 32)).Progress(90);
  want.ReadFlashBlock(32, Slice(original, 32, 32)).Progress(100);
  want.Release().Result("OK", kGreen).Button(1).Progress(0);
  EXPECT_EQ(Lines(), want.lines);
  EXPECT_EQ(image, original);  // no signature in the flash family
  EXPECT_EQ(Slice(sim_->Flash(), 0, 64), Slice(original, 0, 64));
  EXPECT_EQ(camera::FlashVendorName, "Winbond");
}

}  // namespace
}  // namespace ftest
