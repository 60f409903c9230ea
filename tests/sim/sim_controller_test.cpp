/*
 * Tests SimController directly, without wire records: Driver turns register, EEPROM, block and
 * staging commands into Set calls on selectors 4, 5, 24 and 23, and results come back through
 * Reply, ReplyLength, ReadReply and the eeprom, flash and reg accessors. Cases cover power-on
 * registers, EEPROM and flash addressing with wrap, the staged-page commit, the strict length rule
 * tied to registers 0x811E, 0x8103 and 0x810F, identification timing, read flips, fault options
 * and restart. Every case builds a fresh controller from a ControllerDescription, so no state
 * carries between them.
 */
#include "camera/sim/sim_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/records.h"

namespace camera::sim {
namespace {

using platform::kGenFailure;
using platform::kNotFound;
using platform::kOk;
using sim_test::Bytes;
using sim_test::Page;
using ::testing::ElementsAreArray;

// Convenience over the four selectors, as the command set drives them.
struct Driver {
  SimController& c;

  // The final true marks the bytes as data carried by the set; the null-buffer checks at the end
  // of SetsShorterThanTheirCommandAreRefused pass false only for a read setup.
  HResult Send(uint16_t selector, const std::vector<uint8_t>& bytes) {
    return c.Set(selector, bytes.data(), static_cast<uint32_t>(bytes.size()), true);
  }
  // Command 0x20, address low byte, address high byte, value: WriteReg(0x8103, 0x24) sends 20 03
  // 81 24.
  HResult WriteReg(uint16_t address, uint8_t value) {
    return Send(4, Bytes({0x20, address & 0xFF, address >> 8, value}));
  }
  uint8_t ReadReg(uint16_t address) {
    // Command 0x00 selects the register; the reply's fourth byte is its value, and at throws if
    // the reply is shorter.
    EXPECT_EQ(Send(4, Bytes({0x00, address & 0xFF, address >> 8, 0})), kOk);
    return c.Reply(4).at(3);
  }
  uint8_t ReadEepromByte(uint16_t address) {
    EXPECT_EQ(Send(5, Bytes({0xA0, address & 0xFF, address >> 8, 0})), kOk);
    return c.Reply(5).at(3);
  }
  // A block command: command, lo, hi, count, then `tail` (data, or zeros for reads).
  HResult Block(uint8_t command, uint16_t address, uint8_t count, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = {command, static_cast<uint8_t>(address),
                                  static_cast<uint8_t>(address >> 8), count};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return Send(24, bytes);
  }
  HResult Stage(const std::vector<uint8_t>& page) {
    // The 0x20 command byte plus a 32-byte page makes 33 bytes, the length the strict rule expects
    // in register 0x811E.
    std::vector<uint8_t> bytes = {0x20};
    bytes.insert(bytes.end(), page.begin(), page.end());
    return Send(23, bytes);
  }
  HResult Commit(uint16_t address) {
    // The pattern address low, address high, 0x00, 0x20 commits the staged page; with nothing
    // staged it is an ordinary block command led by the address low byte.
    return Send(24, Bytes({address & 0xFF, address >> 8, 0x00, 0x20}));
  }
};

// Turns off the strict length rule so a test can send data-carrying sets without first writing a
// length register.
ControllerDescription Lenient() {
  ControllerDescription d;
  d.strict = false;
  return d;
}

TEST(SimController, PowerOnRegistersAndRegisterReplyLayout) {
  ControllerDescription d;
  d.b007 = 0x01;
  SimController c(d);
  Driver io{c};
  // Before any selection the register reply names register 0.
  EXPECT_THAT(c.Reply(4), ElementsAreArray(Bytes({0x00, 0x00, 0x00, 0x00})));
  // These values are read with no prior write; 0xB007 reads the d.b007 value set above.
  EXPECT_EQ(io.ReadReg(0x811A), 7);
  EXPECT_EQ(io.ReadReg(0x811B), 5);
  EXPECT_EQ(io.ReadReg(0x811C), 28);
  EXPECT_EQ(io.ReadReg(0x811D), 0);
  EXPECT_EQ(io.ReadReg(0xB007), 0x01);

  ASSERT_EQ(io.WriteReg(0x8103, 0x24), kOk);
  ASSERT_EQ(io.Send(4, Bytes({0x00, 0x03, 0x81, 0x77})), kOk);
  // The selecting command's first three bytes, then the value; the fourth byte sent is ignored.
  EXPECT_THAT(c.Reply(4), ElementsAreArray(Bytes({0x00, 0x03, 0x81, 0x24})));
  EXPECT_EQ(c.ReplyLength(4), 4u);
  // A write does not change the selection.
  ASSERT_EQ(io.WriteReg(0x1234, 0x55), kOk);
  EXPECT_THAT(c.Reply(4), ElementsAreArray(Bytes({0x00, 0x03, 0x81, 0x24})));
}

TEST(SimController, EepromBytesWrapAtTheSize) {
  ControllerDescription d = Lenient();
  // With 256 bytes an address is taken modulo 256: 0x0105 and 0x0205 both land on byte 5, and the
  // reply still echoes the address bytes as sent.
  d.eeprom_size = 256;
  SimController c(d);
  Driver io{c};
  ASSERT_EQ(io.Send(5, Bytes({0xA1, 0x05, 0x01, 0x3C})), kOk);  // 0x0105 is byte 5
  EXPECT_EQ(c.eeprom()[5], 0x3C);
  ASSERT_EQ(io.Send(5, Bytes({0xA0, 0x05, 0x00, 0x00})), kOk);
  EXPECT_THAT(c.Reply(5), ElementsAreArray(Bytes({0xA0, 0x05, 0x00, 0x3C})));
  ASSERT_EQ(io.Send(5, Bytes({0xA0, 0x05, 0x02, 0x00})), kOk);  // 0x0205 wraps to 5 as well
  EXPECT_THAT(c.Reply(5), ElementsAreArray(Bytes({0xA0, 0x05, 0x02, 0x3C})));
  // Unwritten EEPROM bytes read as the erased value 0xFF.
  EXPECT_EQ(io.ReadEepromByte(6), 0xFF);
}

TEST(SimController, StagedPageIsWrittenByItsCommitOnce) {
  ControllerDescription d;
  d.eeprom_size = 1024;
  SimController c(d);
  Driver io{c};
  // 33 in 0x811E satisfies the strict rule for the 33-byte staging set.
  ASSERT_EQ(io.WriteReg(0x811E, 33), kOk);
  ASSERT_EQ(io.Stage(Page(0x40)), kOk);
  EXPECT_EQ(c.eeprom()[0x3F0], 0xFF);  // staging alone writes nothing
  // The commit is exempt from the length rule: no length register was ever written for it.
  ASSERT_EQ(io.Commit(0x03F0), kOk);
  // 0x3F0 + 32 runs past the 1024-byte end and wraps to 0.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.eeprom()[0x3F0 + i], 0x40 + i) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(c.eeprom()[i - 16], 0x40 + i) << i;

  // The staging is used up: another commit is an ordinary (too short) block command.
  std::vector<uint8_t> before = c.eeprom();
  EXPECT_EQ(io.Commit(0x0100), kGenFailure);
  EXPECT_EQ(c.eeprom(), before);
}

TEST(SimController, EepromPagesOnTheBlockSelector) {
  SimController c(ControllerDescription{});
  Driver io{c};
  // Writing 36 to 0x810F matches the 36-byte page write: four header bytes plus 32 data bytes.
  ASSERT_EQ(io.WriteReg(0x810F, 36), kOk);
  ASSERT_EQ(io.WriteReg(0x810E, 4), kOk);
  ASSERT_EQ(io.Block(0xA1, 0x0120, 0x20, Page(0x10)), kOk);
  // The read names the same address and count, and its reply is the header followed by the page
  // just written.
  ASSERT_EQ(io.Block(0xA0, 0x0120, 0x20, std::vector<uint8_t>(32, 0)), kOk);
  std::vector<uint8_t> want = {0xA0, 0x20, 0x01, 0x20};
  for (uint8_t b : Page(0x10)) want.push_back(b);
  EXPECT_EQ(c.ReplyLength(24), 36u);
  EXPECT_THAT(c.Reply(24), ElementsAreArray(want));
  // The reply is fetched when it is read: a later write shows in the next get.
  ASSERT_EQ(io.Send(5, Bytes({0xA1, 0x20, 0x01, 0x99})), kOk);
  EXPECT_EQ(c.Reply(24).at(4), 0x99);
}

TEST(SimController, FlashBlocksUseTheBankAndWrapAtTheSize) {
  // Flash offset is bank * 65536 + address, taken modulo the 131072-byte flash: bank 1 at 0xFFF0
  // starts at 0x1FFF0 and its last 16 bytes wrap to 0-15, while bank 2 at 0 is 0x20000, which
  // wraps to 0.
  struct Case {
    uint8_t bank;
    uint16_t address;
    uint32_t offset;  // where the first byte lands in a 131072-byte flash
  } cases[] = {
      {0, 0x0010, 0x00010},
      {1, 0x0010, 0x10010},
      {1, 0xFFF0, 0x1FFF0},  // the last 16 bytes wrap to offset 0
      {2, 0x0000, 0x00000},  // bank 2 lies beyond the end and wraps
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << int(k.bank) << " address " << k.address);
    SimController c(ControllerDescription{});
    Driver io{c};
    ASSERT_EQ(io.WriteReg(0x8114, k.bank), kOk);
    // 0x8103 is set to each set's length: 36 for the write (4 + 32), then 12 for the 8-byte read.
    ASSERT_EQ(io.WriteReg(0x8103, 36), kOk);
    ASSERT_EQ(io.Block(0x51, k.address, 32, Page(0x80)), kOk);
    for (uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(c.flash()[(k.offset + i) % 131072], 0x80 + i) << i;
    }
    ASSERT_EQ(io.WriteReg(0x8103, 12), kOk);
    ASSERT_EQ(io.Block(0x50, k.address, 8, std::vector<uint8_t>(8, 0)), kOk);
    std::vector<uint8_t> want = {0x50, static_cast<uint8_t>(k.address),
                                 static_cast<uint8_t>(k.address >> 8), 8};
    for (int i = 0; i < 8; ++i) want.push_back(static_cast<uint8_t>(0x80 + i));
    EXPECT_THAT(c.Reply(24), ElementsAreArray(want));
  }
}

TEST(SimController, FlashSetupAndUnknownCommandsChangeNothing) {
  SimController c(ControllerDescription{});
  Driver io{c};
  // Takes a reply snapshot, then sets 0x8103 to 5 so the 5-byte commands 0x31 and 0x77 pass the
  // length rule; both are accepted yet leave both memories and the block reply as they were.
  ASSERT_EQ(io.WriteReg(0x8103, 12), kOk);
  ASSERT_EQ(io.Block(0x50, 0x0000, 8, std::vector<uint8_t>(8, 0)), kOk);
  const std::vector<uint8_t> reply = c.Reply(24);
  ASSERT_EQ(io.WriteReg(0x8103, 5), kOk);
  const std::vector<uint8_t> eeprom = c.eeprom(), flash = c.flash();
  EXPECT_EQ(io.Send(24, Bytes({0x31, 0x00, 0x00, 0x01, 0x00})), kOk);
  EXPECT_EQ(io.Send(24, Bytes({0x77, 0x00, 0x00, 0x01, 0x00})), kOk);
  EXPECT_EQ(c.eeprom(), eeprom);
  EXPECT_EQ(c.flash(), flash);
  EXPECT_EQ(c.Reply(24), reply);
}

TEST(SimController, BlockReplyIsEmptyBeforeAnyReadAndPageDataHasNoReply) {
  SimController c(ControllerDescription{});
  // Until a read command runs, the block selector and the staging selector both report an empty
  // reply.
  EXPECT_EQ(c.ReplyLength(24), 0u);
  EXPECT_TRUE(c.Reply(24).empty());
  EXPECT_EQ(c.ReplyLength(23), 0u);
  EXPECT_TRUE(c.Reply(23).empty());
}

TEST(SimController, StrictLengthRule) {
  // Under the strict rule a staging set must be exactly as long as register 0x811E says, and a
  // data-carrying block set must match whichever of 0x8103 and 0x810F was written last: 36 then 5
  // leaves 5 and fails, 5 then 36 passes. A commit that follows a staging is exempt.
  enum Step { kNone, k811E_33, k811E_32, k8103_36, k810F_36, k8103_5, kStaged };
  struct Case {
    const char* name;
    bool strict;
    std::vector<Step> before;
    uint16_t selector;
    std::vector<uint8_t> bytes;
    HResult want;
  };
  // 33 bytes: the 0x20 command byte, then 32 data bytes that happen to be 0x20 too.
  std::vector<uint8_t> stage(33, 0x20);
  std::vector<uint8_t> page_write = {0xA1, 0x00, 0x00, 0x20};
  // Command 0xA1 at address 0 with count 0x20, then 32 bytes of 0x11: 36 bytes in all.
  page_write.resize(36, 0x11);
  const std::vector<uint8_t> commit = Bytes({0x00, 0x00, 0x00, 0x20});
  const Case cases[] = {
      {"stage matches 0x811E", true, {k811E_33}, 23, stage, kOk},
      {"stage differs from 0x811E", true, {k811E_32}, 23, stage, kGenFailure},
      {"stage with nothing in 0x811E", true, {}, 23, stage, kGenFailure},
      {"stage, rule off", false, {}, 23, stage, kOk},
      {"block matches 0x8103", true, {k8103_36}, 24, page_write, kOk},
      {"block matches 0x810F", true, {k810F_36}, 24, page_write, kOk},
      {"block: 0x8103 written after 0x810F",
       true,
       {k810F_36, k8103_5},
       24,
       page_write,
       kGenFailure},
      {"block: 0x810F written after 0x8103", true, {k8103_5, k810F_36}, 24, page_write, kOk},
      {"block with no length written", true, {}, 24, page_write, kGenFailure},
      {"block, rule off", false, {}, 24, page_write, kOk},
      {"commit after staging is exempt", true, {k811E_33, kStaged, k8103_36}, 24, commit, kOk},
      {"commit without staging is not", true, {k8103_36}, 24, commit, kGenFailure},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerDescription d;
    d.strict = k.strict;
    SimController c(d);
    Driver io{c};
    for (Step s : k.before) {
      switch (s) {
        case k811E_33:
          ASSERT_EQ(io.WriteReg(0x811E, 33), kOk);
          break;
        case k811E_32:
          ASSERT_EQ(io.WriteReg(0x811E, 32), kOk);
          break;
        case k8103_36:
          ASSERT_EQ(io.WriteReg(0x8103, 36), kOk);
          break;
        case k810F_36:
          ASSERT_EQ(io.WriteReg(0x810F, 36), kOk);
          break;
        case k8103_5:
          ASSERT_EQ(io.WriteReg(0x8103, 5), kOk);
          break;
        case kStaged:
          ASSERT_EQ(io.Stage(std::vector<uint8_t>(32, 0x5A)), kOk);
          break;
        case kNone:
          break;
      }
    }
    const std::vector<uint8_t> eeprom = c.eeprom();
    EXPECT_EQ(io.Send(k.selector, k.bytes), k.want);
    // A refused set must leave the EEPROM as it was; an accepted block set must change it, since
    // 0x11 or the staged 0x5A differs from the erased 0xFF.
    if (k.want != kOk) {
      EXPECT_EQ(c.eeprom(), eeprom);
    } else if (k.selector == 24) {
      EXPECT_NE(c.eeprom(), eeprom);  // the page write or the commit landed
    }
  }
}

TEST(SimController, RefusedStagingLeavesNoStaging) {
  SimController c(ControllerDescription{});
  Driver io{c};
  // 32 is one short of the 33-byte staging set, so the staging is refused.
  ASSERT_EQ(io.WriteReg(0x811E, 32), kOk);
  ASSERT_EQ(io.Stage(Page(0)), kGenFailure);
  // Nothing is staged, so the commit pattern is an ordinary 4-byte block command (here an
  // unknown one, accepted under a matching length) and writes no page.
  ASSERT_EQ(io.WriteReg(0x8103, 4), kOk);
  const std::vector<uint8_t> eeprom = c.eeprom();
  EXPECT_EQ(io.Commit(0x0000), kOk);
  EXPECT_EQ(c.eeprom(), eeprom);
}

TEST(SimController, SetsShorterThanTheirCommandAreRefused) {
  // Under Lenient the length rule is off, so these refusals come from the sets' own sizes: a
  // register or byte set needs 4 bytes, staging 33, a write block 4 plus its count, while a flash
  // read select needs only its 4-byte header. Neither memory may change.
  struct Case {
    const char* name;
    uint16_t selector;
    std::vector<uint8_t> bytes;
    HResult want;
  } cases[] = {
      {"register set of 3 bytes", 4, Bytes({0x20, 0x00, 0x80}), kGenFailure},
      {"EEPROM byte set of 3 bytes", 5, Bytes({0xA1, 0x00, 0x00}), kGenFailure},
      {"staging of 32 bytes", 23, std::vector<uint8_t>(32, 0x20), kGenFailure},
      {"page write missing its data", 24, Bytes({0xA1, 0x00, 0x00, 0x20, 1, 2}), kGenFailure},
      {"flash write missing its data", 24, Bytes({0x51, 0x00, 0x00, 0x04, 1, 2, 3}), kGenFailure},
      {"block header of 3 bytes", 24, Bytes({0x50, 0x00, 0x00}), kGenFailure},
      {"flash read select needs only its header", 24, Bytes({0x50, 0x00, 0x00, 0x04}), kOk},
      {"unknown selector", 6, Bytes({0x00, 0x00, 0x00, 0x00}), kNotFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimController c(Lenient());
    Driver io{c};
    const std::vector<uint8_t> eeprom = c.eeprom(), flash = c.flash();
    EXPECT_EQ(io.Send(k.selector, k.bytes), k.want);
    EXPECT_EQ(c.eeprom(), eeprom);
    EXPECT_EQ(c.flash(), flash);
  }
  SimController c(Lenient());
  EXPECT_EQ(c.Set(4, nullptr, 4, true), kGenFailure);  // no buffer carries no bytes
  EXPECT_EQ(c.Set(24, nullptr, 0, false), kOk);        // a read setup carries none anyway
}

TEST(SimController, IdentificationTiming) {
  // Writing 0x9F to 0xB4A1 starts identification; bit 0x04 of status register 0xB4AE stays clear
  // for id_ready_after reads and is set from then on, and -1 never sets it. The other status bits
  // keep their written 0x81, and 0xB4B0 to 0xB4B2 hold the description's default identification
  // bytes.
  struct Case {
    int32_t ready_after;
    std::string want;  // one letter per status read: c = bit clear, s = set
  } cases[] = {
      {0, "ssssss"},
      {3, "cccsss"},
      {-1, "cccccccccccccccccccccccccccccccccccccccccccccccccccc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ready_after);
    ControllerDescription d;
    d.id_ready_after = k.ready_after;
    SimController c(d);
    Driver io{c};
    ASSERT_EQ(io.WriteReg(0xB4AE, 0x81), kOk);  // other status bits come through as stored
    ASSERT_EQ(io.WriteReg(0xB4A1, 0x9F), kOk);
    std::string seen;
    for (std::size_t i = 0; i < k.want.size(); ++i) {
      const uint8_t status = io.ReadReg(0xB4AE);
      EXPECT_EQ(status & ~0x04, 0x81);
      // Asking for the reply's length is not a read.
      EXPECT_EQ(c.ReplyLength(4), 4u);
      seen += (status & 0x04) ? 's' : 'c';
    }
    EXPECT_EQ(seen, k.want);
    EXPECT_EQ(io.ReadReg(0xB4B0), 0x13);
    EXPECT_EQ(io.ReadReg(0xB4B1), 0x40);
    EXPECT_EQ(io.ReadReg(0xB4B2), 0xEF);
  }
}

TEST(SimController, IdentificationStartsWithTheOpcodeAndRestartsWithIt) {
  // jedec_id is spread high byte first over 0xB4B0 to 0xB4B2: 0xBF2541 reads as BF, 25, 41.
  // Rewriting 0x9F restarts the count, so the next status read is clear again.
  ControllerDescription d;
  d.id_ready_after = 2;
  d.jedec_id = 0xBF2541;
  SimController c(d);
  Driver io{c};
  // No identification yet: the status and the identification registers read as stored.
  EXPECT_EQ(io.ReadReg(0xB4AE), 0x00);
  EXPECT_EQ(io.ReadReg(0xB4B2), 0x00);
  ASSERT_EQ(io.WriteReg(0xB4A1, 0x03), kOk);  // another opcode starts nothing
  EXPECT_EQ(io.ReadReg(0xB4B2), 0x00);
  ASSERT_EQ(io.WriteReg(0xB4A1, 0x9F), kOk);
  EXPECT_EQ(io.ReadReg(0xB4AE), 0x00);
  EXPECT_EQ(io.ReadReg(0xB4AE), 0x00);
  EXPECT_EQ(io.ReadReg(0xB4AE), 0x04);
  ASSERT_EQ(io.WriteReg(0xB4A1, 0x9F), kOk);
  EXPECT_EQ(io.ReadReg(0xB4AE), 0x00);
  EXPECT_EQ(io.ReadReg(0xB4B0), 0xBF);
  EXPECT_EQ(io.ReadReg(0xB4B1), 0x25);
  EXPECT_EQ(io.ReadReg(0xB4B2), 0x41);
}

TEST(SimController, ReadFlipsCountDeliveredBytes) {
  // Each flip rule is address and count: byte 5 is inverted on its first two delivered reads, byte
  // 40 on every read (-1), and flash byte 0x10003 once. The 64-byte image of 0x0F is padded with
  // 0xFF, so a flipped byte reads 0xF0.
  ControllerDescription d = Lenient();
  d.eeprom_read_flips = {{5, 2}, {40, -1}};
  d.flash_read_flips = {{0x10003, 1}};
  std::vector<uint8_t> eeprom(64, 0x0F);
  SimController c(d, eeprom);
  Driver io{c};
  EXPECT_EQ(io.ReadEepromByte(5), 0xF0);
  // A page read cut short before byte 5 does not deliver it, so it does not count.
  ASSERT_EQ(io.Block(0xA0, 0x0000, 32, std::vector<uint8_t>(32, 0)), kOk);
  std::vector<uint8_t> head(8);
  // ReadReply reports the full 36-byte length but fills only the 8 bytes offered: the header and
  // data bytes 0 to 3.
  EXPECT_EQ(c.ReadReply(24, head.data(), 8), 36u);
  // A page read that delivers byte 5 counts as its second read.
  std::vector<uint8_t> page = c.Reply(24);
  EXPECT_EQ(page[4 + 5], 0xF0);
  EXPECT_EQ(page[4 + 4], 0x0F);
  EXPECT_EQ(io.ReadEepromByte(5), 0x0F);  // used up
  ASSERT_EQ(io.Block(0xA0, 0x0020, 32, std::vector<uint8_t>(32, 0)), kOk);
  // Byte 40 sits at data offset 8 of the page read from 0x0020.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Reply(24).at(4 + 8), 0xF0) << "every read of 40";

  // Bank 1 with address 3 reaches flash byte 0x10003.
  ASSERT_EQ(io.WriteReg(0x8114, 1), kOk);
  ASSERT_EQ(io.Block(0x50, 0x0000, 8, std::vector<uint8_t>(8, 0)), kOk);
  EXPECT_EQ(c.Reply(24).at(4 + 3), 0x00);  // flash 0xFF inverted once
  EXPECT_EQ(c.Reply(24).at(4 + 3), 0xFF);
  EXPECT_EQ(c.flash()[0x10003], 0xFF);  // the memory itself is untouched
}

TEST(SimController, RepeatedFlipRulesForOneByteAddUp) {
  ControllerDescription d = Lenient();
  // Two rules for byte 7 add up to three flipped reads, so the erased 0xFF reads as 0x00 three
  // times before the fourth read shows it.
  d.eeprom_read_flips = {{7, 1}, {7, 2}};
  SimController c(d);
  Driver io{c};
  EXPECT_EQ(io.ReadEepromByte(7), 0x00);
  EXPECT_EQ(io.ReadEepromByte(7), 0x00);
  EXPECT_EQ(io.ReadEepromByte(7), 0x00);
  EXPECT_EQ(io.ReadEepromByte(7), 0xFF);
}

TEST(SimController, FlashReplyCountReplacesOnlyTheFlashCountByte) {
  ControllerDescription d = Lenient();
  // Only flash replies take 0x40 as their count byte; the EEPROM read of 2 bytes keeps 0x02. The
  // 16-byte flash image of 0x3C is padded with 0xFF to the full size.
  d.flash_reply_count = 0x40;
  SimController c(d, {}, std::vector<uint8_t>(16, 0x3C));
  Driver io{c};
  ASSERT_EQ(io.Block(0x50, 0x0000, 4, std::vector<uint8_t>(4, 0)), kOk);
  EXPECT_EQ(c.ReplyLength(24), 8u);  // the bytes delivered stay n
  EXPECT_THAT(c.Reply(24),
              ElementsAreArray(Bytes({0x50, 0x00, 0x00, 0x40, 0x3C, 0x3C, 0x3C, 0x3C})));
  ASSERT_EQ(io.Block(0xA0, 0x0000, 2, {}), kOk);
  EXPECT_THAT(c.Reply(24), ElementsAreArray(Bytes({0xA0, 0x00, 0x00, 0x02, 0xFF, 0xFF})));
}

TEST(SimController, IgnoreWritesKeepsTheMemoriesButNotTheRegisters) {
  // With ignore_writes every memory write, commit included, reports kOk while both memories stay
  // erased at their default sizes, 65536 and 131072 bytes; a register write is still stored.
  ControllerDescription d = Lenient();
  d.ignore_writes = true;
  SimController c(d);
  Driver io{c};
  EXPECT_EQ(io.Send(5, Bytes({0xA1, 0x00, 0x00, 0x00})), kOk);
  EXPECT_EQ(io.Block(0xA1, 0x0000, 32, Page(0)), kOk);
  EXPECT_EQ(io.Block(0x51, 0x0000, 32, Page(0)), kOk);
  EXPECT_EQ(io.Stage(Page(0)), kOk);
  EXPECT_EQ(io.Commit(0x0000), kOk);
  EXPECT_EQ(c.eeprom(), std::vector<uint8_t>(65536, 0xFF));
  EXPECT_EQ(c.flash(), std::vector<uint8_t>(131072, 0xFF));
  EXPECT_EQ(io.WriteReg(0x8114, 1), kOk);
  EXPECT_EQ(c.reg(0x8114), 1);
}

TEST(SimController, FailRegisterWritesRefuseOnlyThoseWrites) {
  // Listed register writes are refused and not stored: 0xB005 = 0x80 restarts nothing, and the
  // refused 36 in 0x8103 does not satisfy the length rule for the 36-byte flash read. 0x8104 is
  // not listed and takes its write.
  ControllerDescription d;
  d.fail_register_writes = {0xB005, 0x8103};
  SimController c(d);
  Driver io{c};
  EXPECT_EQ(io.WriteReg(0x8103, 36), kGenFailure);
  EXPECT_EQ(c.reg(0x8103), 0);
  EXPECT_EQ(io.WriteReg(0xB005, 0x80), kGenFailure);
  EXPECT_EQ(c.restarts(), 0u);
  EXPECT_EQ(io.WriteReg(0x8104, 36), kOk);
  EXPECT_EQ(io.ReadReg(0x8103), 0);  // reads still answer
  // The refused length write did not count for the length rule.
  EXPECT_EQ(io.Block(0x50, 0x0000, 32, std::vector<uint8_t>(32, 0)), kGenFailure);
}

TEST(SimController, RestartKeepsMemoriesAndResetsRegisters) {
  // Only the value 0x80 in 0xB005 restarts: registers go back to power-on values (0x811A to 7, the
  // others here to 0) and the EEPROM keeps its contents.
  SimController c(ControllerDescription{});
  Driver io{c};
  ASSERT_EQ(io.WriteReg(0x8103, 36), kOk);
  ASSERT_EQ(io.WriteReg(0x811A, 9), kOk);
  ASSERT_EQ(io.Send(5, Bytes({0xA1, 0x02, 0x00, 0x42})), kOk);
  ASSERT_EQ(io.WriteReg(0xB005, 0x7F), kOk);  // not the restart value
  EXPECT_EQ(c.restarts(), 0u);
  ASSERT_EQ(io.WriteReg(0xB005, 0x80), kOk);
  EXPECT_EQ(c.restarts(), 1u);
  EXPECT_EQ(c.reg(0x811A), 7);
  EXPECT_EQ(c.reg(0x8103), 0);
  EXPECT_EQ(c.reg(0xB005), 0);
  EXPECT_EQ(c.eeprom()[2], 0x42);
  // The length rule starts over as well.
  EXPECT_EQ(io.Block(0x50, 0x0000, 32, std::vector<uint8_t>(32, 0)), kGenFailure);
}

TEST(SimController, MemoriesAreFittedToTheSizes) {
  // A memory image shorter than its size is padded with 0xFF; a longer one is cut to the size.
  ControllerDescription d;
  d.eeprom_size = 4;
  d.flash_size = 2;
  SimController c(d, Bytes({1, 2}), Bytes({1, 2, 3}));
  EXPECT_THAT(c.eeprom(), ElementsAreArray(Bytes({1, 2, 0xFF, 0xFF})));
  EXPECT_THAT(c.flash(), ElementsAreArray(Bytes({1, 2})));
}

}  // namespace
}  // namespace camera::sim
