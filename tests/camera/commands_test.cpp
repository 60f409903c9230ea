// The register, EEPROM and flash operations: their exact payloads in both wire forms, how
// they read replies, the flash identification and the firmware version.
#include "camera/commands.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "camera/transport.h"
#include "camera_test.h"
#include "support/hex.h"

namespace camera::testing {
namespace {

using tsupport::Hex;

// Fills 32 bytes with consecutive values from first, wrapping at 256; Ramp(0x10) yields 0x10 to
// 0x2F, which kRamp10 spells in hex.
std::array<uint8_t, 32> Ramp(uint8_t first) {
  std::array<uint8_t, 32> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}
const std::string kRamp10 = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
// The 32 zero bytes a page read sends as room for the reply, as 64 hex digits.
const std::string kZeros32(64, '0');

using SetLog = std::vector<std::pair<uint16_t, std::string>>;

// One command call with everything the fake should see from it, checked once in node form and once
// through the tunnel.
struct PayloadCase {
  const char* name;
  std::function<int()> run;
  SetLog sets;                     // every control set, selector and payload
  std::vector<uint32_t> asked;     // lengths asked by the gets (seen in the tunnel records)
  std::vector<std::string> debug;  // debugger lines
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.name;
}

// The bool parameter picks TunnelCamera (true) or the node-form Camera (false) for the same case.
class PayloadTest : public CameraTest,
                    public ::testing::WithParamInterface<std::tuple<PayloadCase, bool>> {};

TEST_P(PayloadTest, SendsExactlyThesePayloads) {
  const auto& [c, tunnel] = GetParam();
  fake_.devices = {tunnel ? TunnelCamera() : Camera()};
  ASSERT_EQ(BindCamera(), 1);
  EXPECT_EQ(c.run(), 1);
  SetLog sets;
  // Payloads are turned into hex so they compare directly with the case's strings.
  for (const auto& [selector, payload] : Controller().sets)
    sets.emplace_back(selector, Hex(payload));
  EXPECT_EQ(sets, c.sets);
  EXPECT_EQ(debug_, c.debug);
  if (tunnel) {
    // A tunnel get is a read setup (a set, direction 0) and a read, both naming the length.
    std::vector<uint32_t> asked;
    for (const Call& call : Controller().calls) {
      if (call.IsGet()) asked.push_back(call.TunnelLength());
    }
    EXPECT_EQ(asked, c.asked);
  } else {
    std::size_t gets = 0;
    for (const Call& call : Controller().calls) gets += call.IsGet() && call.has_data;
    EXPECT_EQ(gets, c.asked.size());
  }
}

// Each payload's first byte is an operation and the next two an address, low byte first.
// WriteRegister(0x8103, 36) sends 20 03 81 24 on selector 4, and an EEPROM byte uses a1 or a0 on
// selector 5. A page adds a length of 0x20 and then 32 bytes on selector 24. Before each flash
// block its length plus 4 is written to register 0x8103: 32 gives 0x24, 3 gives 0x07 and 16 gives
// 0x14.
INSTANTIATE_TEST_SUITE_P(
    Commands, PayloadTest,
    ::testing::Combine(
        ::testing::Values(
            PayloadCase{"WriteRegister", [] { return WriteRegister(0x8103, 36); },
                        {{4, "20038124"}}, {}, {}},
            PayloadCase{"ReadRegister",
                        [] {
                          uint16_t v = 0;
                          // 0xB4AE goes low byte first as 00 ae b4 00, and the reply it expects is
                          // 4 bytes, hence asked {4}.
                          return ReadRegister(0xB4AE, &v);
                        },
                        {{4, "00aeb400"}}, {4}, {}},
            PayloadCase{"WriteEepromByte", [] { return WriteEepromByte(0, 0xAA); },
                        {{5, "a10000aa"}}, {}, {"bmControls = 161\n"}},
            PayloadCase{"ReadEepromByte",
                        [] {
                          uint16_t v = 0;
                          // The debugger line's 160 is the op byte 0xA0; 0x1234 is sent low byte
                          // first as 34 12.
                          return ReadEepromByte(0x1234, &v);
                        },
                        {{5, "a0341200"}}, {4}, {"bmControls = 160\n"}},
            PayloadCase{"WriteEepromPageStaged",
                        [] { return WriteEepromPageStaged(0x0120, Ramp(0x10).data()); },
                        {{23, "20" + kRamp10}, {24, "20010020"}}, {}, {}},
            PayloadCase{"WriteEepromPage",
                        [] { return WriteEepromPage(0x0140, Ramp(0x10).data()); },
                        {{24, "a1400120" + kRamp10}}, {}, {}},
            PayloadCase{"ReadEepromPage",
                        [] {
                          std::array<uint8_t, 32> page{};
                          // The read carries 32 zero bytes after its 4-byte header, and the reply
                          // it asks for is 36 bytes: the echoed header plus the page.
                          return ReadEepromPage(0x0160, page.data());
                        },
                        {{24, "a0600120" + kZeros32}}, {36}, {}},
            PayloadCase{"SendFlashSetup", [] { return SendFlashSetup(); },
                        {{24, "3100000100"}}, {}, {}},
            PayloadCase{"WriteFlashBlock32",
                        [] { return WriteFlashBlock(0x1000, Ramp(0x10).data(), 32); },
                        {{4, "20038124"}, {24, "51001020" + kRamp10}}, {}, {}},
            PayloadCase{"WriteFlashBlock3",
                        [] { return WriteFlashBlock(0xABCD, Ramp(0x10).data(), 3); },
                        {{4, "20038107"}, {24, "51cdab03101112"}}, {}, {}},
            PayloadCase{"ReadFlashBlock16",
                        [] {
                          std::array<uint8_t, 32> data{};
                          uint16_t count = 16;
                          // A count of 16 gives the announcement 0x14 = 20, a request with 16 zero
                          // bytes (32 hex digits) and a 20-byte get.
                          return ReadFlashBlock(0x2000, &count, data.data());
                        },
                        {{4, "20038114"}, {24, "50002010" + std::string(32, '0')}}, {20}, {}}),
        ::testing::Bool()),
    [](const auto& info) {
      // Test names come out like WriteRegister_Tunnel or ReadFlashBlock16_Node.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Tunnel" : "_Node");
    });

class CommandTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    fake_.devices = {Camera()};
    ASSERT_EQ(BindCamera(), 1);
    // Clearing the capture keeps the binding's own events out of each test's event checks.
    capture_.Clear();
  }
  FakeController& C() { return Controller(); }
};

TEST_F(CommandTest, ReadsTakeReplyByte3) {
  // With no reply_for the fake answers a register read by echoing the select's first three bytes
  // and putting the register's value in byte 3.
  C().registers[0xB4AE] = 0xC3;
  uint16_t value = 0;
  ASSERT_EQ(ReadRegister(0xB4AE, &value), 1);
  EXPECT_EQ(value, 0xC3);
  // An EEPROM byte read answered by the camera's reply layout.
  C().reply_for = [](uint16_t, const Bytes& select) {
    return Bytes{select[0], select[1], select[2], 0x7E};
  };
  ASSERT_EQ(ReadEepromByte(0x0001, &value), 1);
  EXPECT_EQ(value, 0x7E);
}

TEST_F(CommandTest, ReadEepromPageTakesReplyBytes4To35) {
  C().reply_for = [](uint16_t, const Bytes& select) {
    // The header is echoed and 32 data bytes 0x80 to 0x9F follow, so page[i] must equal 0x80 + i.
    Bytes reply(select.begin(), select.begin() + 4);
    for (int i = 0; i < 32; ++i) reply.push_back(static_cast<uint8_t>(0x80 + i));
    return reply;
  };
  std::array<uint8_t, 32> page{};
  ASSERT_EQ(ReadEepromPage(0x0000, page.data()), 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(page[static_cast<std::size_t>(i)], 0x80 + i);
}

TEST_F(CommandTest, ReadFailuresStopTheOperation) {
  uint16_t value = 0;
  // The select fails: no get is sent.
  C().fail_calls = {1};
  EXPECT_EQ(ReadRegister(0x1234, &value), 0);
  EXPECT_EQ(C().calls.size(), 1u);
  // The get's size query fails.
  C().calls.clear();
  // Request 2 is the size query without a buffer; once it fails, the buffered get is never sent.
  C().fail_calls = {2};
  EXPECT_EQ(ReadEepromByte(0x1234, &value), 0);
  EXPECT_EQ(C().calls.size(), 2u);
  // A staged page whose staging fails is not committed.
  C().calls.clear();
  C().sets.clear();
  C().fail_calls = {1};
  EXPECT_EQ(WriteEepromPageStaged(0x0020, Ramp(0).data()), 0);
  EXPECT_EQ(C().calls.size(), 1u);
  // The commit's result is the operation's.
  C().calls.clear();
  // Request 2 is now the commit on selector 24, sent after the staging set on selector 23
  // succeeds.
  C().fail_calls = {2};
  EXPECT_EQ(WriteEepromPageStaged(0x0020, Ramp(0).data()), 0);
  EXPECT_EQ(C().calls.size(), 2u);
}

TEST_F(CommandTest, FlashBlocksAbove32SendNothing) {
  std::array<uint8_t, 40> data{};
  // 33 is over the 32-byte limit, so both calls return 0 before any request reaches the fake.
  EXPECT_EQ(WriteFlashBlock(0, data.data(), 33), 0);
  uint16_t count = 33;
  EXPECT_EQ(ReadFlashBlock(0, &count, data.data()), 0);
  EXPECT_TRUE(C().calls.empty());
}

TEST_F(CommandTest, FlashBlockGoesOnWhenTheLengthAnnouncementFails) {
  // Request 1 is the length write to register 0x8103; the fake fails it before recording a set, so
  // sets holds only the block.
  C().fail_calls = {1};
  EXPECT_EQ(WriteFlashBlock(0x0010, Ramp(0).data(), 8), 1);
  ASSERT_EQ(C().sets.size(), 1u);
  EXPECT_EQ(C().sets[0].first, BlockControl);
  // And the block's own failure is the result.
  C().fail_calls = {4};
  EXPECT_EQ(WriteFlashBlock(0x0010, Ramp(0).data(), 8), 0);
}

TEST_F(CommandTest, ReadFlashBlockReportsTheCamerasCountAndNeverOverruns) {
  struct Case {
    uint16_t asked;
    uint8_t reported;
    std::size_t written;  // bytes that land in the caller's area
  };
  for (const Case c :
       {Case{16, 8, 8}, Case{16, 16, 16}, Case{4, 0xFF, 4}, Case{32, 40, 32}, Case{0, 5, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.asked << "/" << int(c.reported));
    C().reply_for = [c](uint16_t, const Bytes& select) {
      Bytes reply(select.begin(), select.begin() + 4);
      // Byte 3 of the reply carries the camera's count, while the data after it is always asked
      // bytes long.
      reply[3] = c.reported;
      for (int i = 0; i < c.asked; ++i) reply.push_back(static_cast<uint8_t>(0x40 + i));
      return reply;
    };
    std::array<uint8_t, 64> area;
    // 0xEE marks untouched bytes, so a write past the expected length shows up as a mismatch.
    area.fill(0xEE);
    uint16_t count = c.asked;
    ASSERT_EQ(ReadFlashBlock(0x0100, &count, area.data()), 1);
    EXPECT_EQ(count, c.reported);
    for (std::size_t i = 0; i < area.size(); ++i) {
      ASSERT_EQ(area[i], i < c.written ? 0x40 + i : 0xEE) << i;
    }
  }
}

// The identification's register traffic, as register writes and reads in order.
std::vector<std::string> RegisterTraffic(const FakeController& c) {
  std::vector<std::string> out;
  for (const auto& [selector, payload] : c.sets) {
    if (selector != RegisterControl) continue;
    char line[32];
    // The register number sits little-endian in bytes 1 and 2. A first byte of 0x20 marks a write;
    // any other value is a read. Only sets the fake accepted appear, since failed requests never
    // reach ControlSet.
    const unsigned reg = payload[1] | payload[2] << 8;
    if (payload[0] == 0x20) {
      std::snprintf(line, sizeof line, "w %04X=%02X", reg, payload[3]);
    } else {
      std::snprintf(line, sizeof line, "r %04X", reg);
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(CommandTest, ReadFlashIdRunsTheJedecSequence) {
  // Bit 0x04 of B4AE is already set, so no wait occurs; B4B0, B4B1 and B4B2 become the id's high,
  // middle and low bytes.
  C().registers = {{0xB4A0, 0xFF}, {0xB4AE, 0x04}, {0xB4B0, 0xEF}, {0xB4B1, 0x40}, {0xB4B2, 0x13}};
  ReadFlashId();
  EXPECT_EQ(FlashIdentification.FlashJedecId, 0xEF4013u);
  EXPECT_EQ(RegisterTraffic(C()),
            (std::vector<std::string>{"r B4A0", "w B4A0=59", "w B4A2=00", "w B4A3=00", "w B4A4=00",
                                      "w B4AA=00", "w B4AB=00", "w B4AC=03", "w B4AD=00",
                                      "w B4A1=9F", "r B4AE", "r B4B0", "r B4B1", "r B4B2"}));
  EXPECT_EQ(clock_.NowMicros(), 0u);
}

TEST_F(CommandTest, ReadFlashIdPollsTheStatusEvery10Ms) {
  struct Case {
    int clear_reads;  // status reads that show bit 0x04 clear; -1: it never sets
    std::size_t status_reads;
    uint64_t waited_us;
  };
  // Three clear reads mean four status reads and three 10 ms sleeps. The poll stops after 51 reads
  // and 500 ms, whether the bit sets on the last read (50) or never (-1).
  for (const Case c : {Case{3, 4, 30'000}, Case{50, 51, 500'000}, Case{-1, 51, 500'000}}) {
    SCOPED_TRACE(c.clear_reads);
    C().sets.clear();
    // The clock carries over between cases, so the wait is measured from here.
    const uint64_t start = clock_.NowMicros();
    capture_.Clear();
    // The status register reads 0xFB (bit 0x04 clear) clear_reads times from read_sequence and
    // then falls back to this value: 0x04, or 0xFB again when it never sets.
    C().registers[0xB4AE] = c.clear_reads < 0 ? 0xFB : 0x04;
    C().read_sequence[0xB4AE] =
        std::deque<uint8_t>(static_cast<std::size_t>(std::max(c.clear_reads, 0)), uint8_t{0xFB});
    ReadFlashId();
    std::size_t status_reads = 0;
    for (const std::string& r : RegisterTraffic(C())) status_reads += r == "r B4AE";
    EXPECT_EQ(status_reads, c.status_reads);
    EXPECT_EQ(clock_.NowMicros() - start, c.waited_us);
    EXPECT_EQ(Events("sleep"),
              std::vector<std::string>(c.waited_us / 10'000, "{\"ev\":\"sleep\",\"ms\":10}"));
  }
}

TEST_F(CommandTest, ReadFlashIdCountsAFailedReadAsZero) {
  C().registers = {{0xB4A0, 0xFF}, {0xB4AE, 0x04}, {0xB4B0, 0xEF}, {0xB4B1, 0x40}, {0xB4B2, 0x13}};
  // Request 1 is the select of 0xB4A0 (which then sends no get); 2 to 10 are the nine
  // writes, 11 to 13 the status read, 14 to 16 the read of B4B0 and 17 the select of B4B1.
  C().fail_calls = {1, 17};
  ReadFlashId();
  const std::vector<std::string> traffic = RegisterTraffic(C());
  ASSERT_FALSE(traffic.empty());
  // The failed read of B4A0 counts as 0, which turns the first write into 0x18 instead of the 0x59
  // written after reading 0xFF.
  EXPECT_EQ(traffic[0], "w B4A0=18");
  // The failed select of B4B1 zeroes the id's middle byte.
  EXPECT_EQ(FlashIdentification.FlashJedecId, 0xEF0013u);
}

TEST_F(CommandTest, DetectFlashVendorNamesTheMaker) {
  const std::pair<uint8_t, const char*> expected[] = {
      {0xBF, "SST"},     {0x1C, "EON"},     {0xC2, "Macronix"}, {0x37, "AMIC"},
      {0xEF, "Winbond"}, {0x7F, "pFlash"},  {0x20, "Numonyx"},  {0x1F, "ATMEL"},
      {0x00, "UnKnown"}, {0xFF, "UnKnown"}, {0x9F, "UnKnown"}};
  for (const auto& [maker, name] : expected) {
    SCOPED_TRACE(name);
    // Reset between makers, because a later detection does not clear the SST flag.
    ResetFlashState();
    C().sets.clear();
    // The maker is the id's low byte, read from B4B2; 0x00, 0xFF and 0x9F are not in the table and
    // get UnKnown.
    C().registers = {{0xB4AE, 0x04}, {0xB4B0, 0x25}, {0xB4B1, 0x20}, {0xB4B2, maker}};
    DetectFlashVendor();
    EXPECT_EQ(FlashIdentification.FlashVendorName, name);
    EXPECT_EQ(FlashIdentification.FlashJedecId, 0x252000u | maker);
    const bool sst = maker == 0xBF;
    EXPECT_EQ(FlashIdentification.FlashIsSst, sst ? 1u : 0u);
    const std::vector<std::string> traffic = RegisterTraffic(C());
    // Only an SST part ends the detection with a write of 1 to register 0x811B.
    EXPECT_EQ(traffic.back() == "w 811B=01", sst);
  }
}

TEST_F(CommandTest, SstFlagStaysForTheRun) {
  C().registers = {{0xB4AE, 0x04}, {0xB4B2, 0xBF}};
  DetectFlashVendor();
  ASSERT_EQ(FlashIdentification.FlashIsSst, 1u);
  // After an SST detection, a Winbond part updates the name and id but leaves the flag set until
  // ResetFlashState.
  C().registers[0xB4B2] = 0xEF;
  DetectFlashVendor();
  EXPECT_EQ(FlashIdentification.FlashVendorName, "Winbond");
  EXPECT_EQ(FlashIdentification.FlashIsSst, 1u);
  ResetFlashState();
  EXPECT_EQ(FlashIdentification.FlashIsSst, 0u);
  EXPECT_EQ(FlashIdentification.FlashJedecId, 0u);
  EXPECT_TRUE(FlashIdentification.FlashVendorName.empty());
}

class FirmwareTest : public CameraTest {};

TEST_F(FirmwareTest, VersionFromThreeRegisters) {
  struct Case {
    uint8_t a, b, c;
    uint32_t version;
  };
  // The version is a*10000 + b*100 + c: 7, 5, 28 give 70528 and three 255s give 2575755. Register
  // 0x811D is read, but its 99 never appears in the result.
  for (const Case c : {Case{7, 5, 28, 70528}, Case{7, 5, 27, 70527}, Case{255, 255, 255, 2575755},
                       Case{0, 0, 0, 0}}) {
    // No BindCamera precedes the read: ReadFirmwareVersion binds the listed camera itself.
    fake_.devices = {Camera()};
    Controller().registers = {{0x811A, c.a}, {0x811B, c.b}, {0x811C, c.c}, {0x811D, 99}};
    // Preset to 1 so the all-zero case shows that the result was actually written.
    uint32_t version = 1;
    ASSERT_EQ(ReadFirmwareVersion(&version), 1);
    EXPECT_EQ(version, c.version);
  }
}

TEST_F(FirmwareTest, EachReadBindsAndReleases) {
  fake_.devices = {Camera()};
  uint32_t version = 0;
  ASSERT_EQ(ReadFirmwareVersion(&version), 1);
  // Four registers, each a one-shot select and a one-shot get.
  EXPECT_EQ(Events("bind"), std::vector<std::string>(8, Wire{}.Bind(kCameraPath).lines[0]));
  EXPECT_EQ(Events("release").size(), 8u);
  // Every filter created by the eight binds has been destroyed again.
  EXPECT_EQ(fake_.live_filters, 0);
  std::vector<std::string> reads;
  for (const std::string& r : RegisterTraffic(Controller())) reads.push_back(r);
  EXPECT_EQ(reads, (std::vector<std::string>{"r 811A", "r 811B", "r 811C", "r 811D"}));
}

TEST_F(FirmwareTest, FailureAtAnyRegisterFailsTheRead) {
  fake_.devices = {Camera()};
  // Each register read is select (1 request) and get (2 requests): 0x811D's select is the 10th.
  Controller().fail_calls = {10};
  uint32_t version = 12345;
  EXPECT_EQ(ReadFirmwareVersion(&version), 0);
  // A failed read leaves the caller's value untouched, and no request follows the failing tenth.
  EXPECT_EQ(version, 12345u);
  EXPECT_EQ(Controller().calls.size(), 10u);

  fake_.devices.clear();
  // With no device listed the read fails, and the sheet caption gains the no-device suffix.
  EXPECT_EQ(ReadFirmwareVersion(&version), 0);
  EXPECT_EQ(diag::SheetCaption(), std::string(diag::kSheetCaption) + diag::kNoDeviceSuffix);
}

}  // namespace
}  // namespace camera::testing
