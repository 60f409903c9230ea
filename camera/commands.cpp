/*
 * Carries out the camera's register, EEPROM, flash and identification commands as control requests
 * through the transport's SetControl and GetControl. Most requests begin with a 4-byte header of
 * command, address low byte, address high byte and a count or value. Reads send that header as a
 * select on a control selector, then fetch the reply with a get on the same selector, where byte 3
 * holds a single value or the data follows the header. Flash block transfers first announce their
 * total length in LengthRegister. ReadFlashId and DetectFlashVendor fill the shared
 * FlashIdentification record, and ResetFlashState empties it again.
 */
#include "camera/commands.h"

#include <algorithm>
#include <cstring>

#include "camera/transport.h"
#include "diag/clock.h"
#include "diag/debug_output.h"

namespace camera {

// Shared identification state: ReadFlashId sets the JEDEC id, DetectFlashVendor sets the vendor
// name and the SST flag.
FlashIdentificationRecord FlashIdentification;

// Looked up by the maker byte of the JEDEC id; the first entry with that byte wins, and only an
// entry marked is_sst sets the SST flag.
const std::array<FlashVendor, 8> kFlashVendors = {{
    {0xBF, "SST", true},
    {0x1C, "EON", false},
    {0xC2, "Macronix", false},
    {0x37, "AMIC", false},
    {0xEF, "Winbond", false},
    {0x7F, "pFlash", false},
    {0x20, "Numonyx", false},
    {0x1F, "ATMEL", false},
}};

// Returns every identification field to the record's defaults, so a later detection starts from
// nothing.
void ResetFlashState() {
  FlashIdentification = FlashIdentificationRecord{};
}

namespace {

// Several command bytes repeat (0x20 for the register write and the page stage, 0xA1/0xA0 for both
// EEPROM byte and page), so the control selector a request goes to is what tells them apart.
constexpr uint8_t kCmdWriteRegister = 0x20;
constexpr uint8_t kCmdReadRegister = 0x00;
constexpr uint8_t kCmdWriteEepromByte = 0xA1;
constexpr uint8_t kCmdReadEepromByte = 0xA0;
constexpr uint8_t kCmdStagePage = 0x20;
constexpr uint8_t kCmdWriteEepromPage = 0xA1;
constexpr uint8_t kCmdReadEepromPage = 0xA0;
constexpr uint8_t kCmdWriteFlash = 0x51;
constexpr uint8_t kCmdReadFlash = 0x50;
constexpr uint8_t kCmdFlashSetup = 0x31;
constexpr uint8_t kPageCount = 0x20;
constexpr uint32_t kHeaderBytes = 4;  // command, lo, hi, count
// The single value sits in byte 3 of a reply, so a reply needs at least 4 bytes to carry it.
constexpr uint32_t kReplyValueByte = 3;

// SPI command registers of the controller used by the identification.
constexpr uint16_t kSpiControl = 0xB4A0;
constexpr uint16_t kSpiOpcode = 0xB4A1;
constexpr uint16_t kSpiStatus = 0xB4AE;
constexpr uint16_t kSpiId0 = 0xB4B0;
constexpr uint16_t kSpiId1 = 0xB4B1;
constexpr uint16_t kSpiId2 = 0xB4B2;
// JEDEC read-ID opcode; writing it to kSpiOpcode after the other SPI registers are set starts the
// identification.
constexpr uint8_t kJedecReadId = 0x9F;
constexpr uint8_t kSpiReady = 0x04;
// At most 50 waits of 10 ms each, about half a second, before the id registers are read anyway.
constexpr int kIdStatusPolls = 50;
constexpr int64_t kIdPollMs = 10;

// Splits a 16-bit address for the request header, e.g. 0xB4A0 gives Lo 0xA0 and Hi 0xB4.
constexpr uint8_t Lo(uint16_t a) {
  return static_cast<uint8_t>(a);
}
constexpr uint8_t Hi(uint16_t a) {
  return static_cast<uint8_t>(a >> 8);
}

// Records the failure and returns 0, so a caller can end with return ShortReply().
int ShortReply() {
  NoteRequestFailure(0, "the reply is too short");
  return 0;
}

using SetFn = int (*)(uint16_t, const uint8_t*, uint32_t);
using GetFn = int (*)(uint16_t, uint8_t*, uint32_t*);

// A 4-byte select on `selector`, then a get of 4 bytes whose byte 3 is the value.
int ReadValue(SetFn set, GetFn get, uint16_t selector, uint8_t command, uint16_t address,
              uint16_t* value) {
  const uint8_t request[4] = {command, Lo(address), Hi(address), 0};
  if (!set(selector, request, sizeof(request))) return 0;
  std::array<uint8_t, kControlBufferSize> reply{};
  // Goes in as the 4 bytes asked for and, as the check below relies on, comes back as the number
  // of bytes the reply carried.
  uint32_t length = 4;
  if (!get(selector, reply.data(), &length)) return 0;
  // A reply that ends before the value byte has not answered the read.
  if (length <= kReplyValueByte) return ShortReply();
  // A null value pointer only tests that the read works.
  if (value != nullptr) *value = reply[kReplyValueByte];
  return 1;
}

// The identification goes on whatever a read gives; a failed read counts as 0.
uint8_t ReadOrZero(uint16_t address) {
  uint16_t value = 0;
  return ReadRegister(address, &value) ? static_cast<uint8_t>(value) : 0;
}

}  // namespace

// One set carries the whole write, with the value in the header's last byte.
int WriteRegister(uint16_t address, uint8_t value) {
  const uint8_t request[4] = {kCmdWriteRegister, Lo(address), Hi(address), value};
  return SetControl(RegisterControl, request, sizeof(request));
}

int ReadRegister(uint16_t address, uint16_t* value) {
  return ReadValue(SetControl, GetControl, RegisterControl, kCmdReadRegister, address, value);
}

// Same request as ReadRegister, but sent through SetControlOnce and GetControlOnce.
int ReadRegisterOnce(uint16_t address, uint16_t* value) {
  return ReadValue(SetControlOnce, GetControlOnce, RegisterControl, kCmdReadRegister, address,
                   value);
}

int WriteEepromByte(uint16_t address, uint8_t value) {
  diag::OutputDebugStringA("bmControls = 161\n");
  const uint8_t request[4] = {kCmdWriteEepromByte, Lo(address), Hi(address), value};
  return SetControl(EepromByteControl, request, sizeof(request));
}

int ReadEepromByte(uint16_t address, uint16_t* value) {
  diag::OutputDebugStringA("bmControls = 160\n");
  return ReadValue(SetControl, GetControl, EepromByteControl, kCmdReadEepromByte, address, value);
}

// The page data goes to PageDataControl first and a commit naming the address follows on
// BlockControl. If staging fails, no commit is sent. The commit puts the address first, not a
// command byte.
int WriteEepromPageStaged(uint16_t address, const uint8_t* data32) {
  std::array<uint8_t, 1 + kEepromPageBytes> stage{};
  stage[0] = kCmdStagePage;
  std::memcpy(stage.data() + 1, data32, kEepromPageBytes);
  if (!SetControl(PageDataControl, stage.data(), stage.size())) return 0;
  const uint8_t commit[4] = {Lo(address), Hi(address), 0x00, kPageCount};
  return SetControl(BlockControl, commit, sizeof(commit));
}

int WriteEepromPage(uint16_t address, const uint8_t* data32) {
  std::array<uint8_t, kHeaderBytes + kEepromPageBytes> request{};
  request = {kCmdWriteEepromPage, Lo(address), Hi(address), kPageCount};
  std::memcpy(request.data() + kHeaderBytes, data32, kEepromPageBytes);
  return SetControl(BlockControl, request.data(), request.size());
}

// The select carries the header plus a zeroed page-sized area, and the reply's page data starts
// after its 4 header bytes.
int ReadEepromPage(uint16_t address, uint8_t* data32) {
  std::array<uint8_t, kHeaderBytes + kEepromPageBytes> request{};
  request = {kCmdReadEepromPage, Lo(address), Hi(address), kPageCount};
  if (!SetControl(BlockControl, request.data(), request.size())) return 0;
  std::array<uint8_t, kControlBufferSize> reply{};
  uint32_t length = request.size();
  if (!GetControl(BlockControl, reply.data(), &length)) return 0;
  // Bytes the reply did not carry are not memory content: a short reply is a failed read.
  if (length < request.size()) return ShortReply();
  std::memcpy(data32, reply.data() + kHeaderBytes, kEepromPageBytes);
  return 1;
}

int SendFlashSetup() {
  const uint8_t request[5] = {kCmdFlashSetup, 0x00, 0x00, 0x01, 0x00};
  return SetControl(BlockControl, request, sizeof(request));
}

// An n above kMaxBlockBytes is refused before anything is sent. For n = 32, 36 is announced and 36
// bytes are sent; n = 0 sends the header alone.
int WriteFlashBlock(uint16_t address, const uint8_t* data, uint16_t n) {
  if (n > kMaxBlockBytes) return 0;
  // The announcement's result is not examined: the block transfer tells.
  WriteRegister(LengthRegister, static_cast<uint8_t>(n + kHeaderBytes));
  std::array<uint8_t, kHeaderBytes + kMaxBlockBytes> request{};
  request = {kCmdWriteFlash, Lo(address), Hi(address), static_cast<uint8_t>(n)};
  if (n != 0) std::memcpy(request.data() + kHeaderBytes, data, n);
  return SetControl(BlockControl, request.data(), kHeaderBytes + n);
}

// count goes in as the bytes wanted and comes out as the count the camera reported, which may be
// larger than what was copied.
int ReadFlashBlock(uint16_t address, uint16_t* count, uint8_t* data) {
  if (count == nullptr) return 0;
  const uint16_t n = *count;
  if (n > kMaxBlockBytes) return 0;
  WriteRegister(LengthRegister, static_cast<uint8_t>(n + kHeaderBytes));
  std::array<uint8_t, kHeaderBytes + kMaxBlockBytes> request{};
  request = {kCmdReadFlash, Lo(address), Hi(address), static_cast<uint8_t>(n)};
  // The select has the same length as the announcement: header plus n zeroed bytes.
  if (!SetControl(BlockControl, request.data(), kHeaderBytes + n)) return 0;
  std::array<uint8_t, kControlBufferSize> reply{};
  uint32_t length = kHeaderBytes + n;
  if (!GetControl(BlockControl, reply.data(), &length)) return 0;
  if (length <= kReplyValueByte) return ShortReply();
  // Example: with n = 16 and a reported 20, 16 bytes are copied, the reply must hold at least 20
  // bytes, and *count becomes 20.
  const uint16_t reported = reply[kReplyValueByte];
  // The caller's area holds the n bytes asked for; a camera reporting more cannot overrun it.
  const uint16_t copied = std::min(reported, n);
  // Bytes the reply did not carry are not flash content: a short reply is a failed read.
  if (length < kHeaderBytes + copied) return ShortReply();
  *count = reported;
  if (copied != 0) std::memcpy(data, reply.data() + kHeaderBytes, copied);
  return 1;
}

// Read failures count as 0 here, so a failing status read keeps polling until the limit, and the
// id is then built from whatever the registers give.
void ReadFlashId() {
  const uint8_t control = ReadOrZero(kSpiControl);
  // Keeps the current control bits 0x41 and sets 0x18 before the SPI registers below are cleared.
  WriteRegister(kSpiControl, static_cast<uint8_t>((control & 0x41) | 0x18));
  for (const uint16_t reg : {0xB4A2, 0xB4A3, 0xB4A4, 0xB4AA, 0xB4AB}) WriteRegister(reg, 0x00);
  WriteRegister(0xB4AC, 0x03);
  WriteRegister(0xB4AD, 0x00);
  WriteRegister(kSpiOpcode, kJedecReadId);

  uint8_t status = ReadOrZero(kSpiStatus);
  for (int poll = 0; (status & kSpiReady) == 0 && poll < kIdStatusPolls; ++poll) {
    diag::Sleep(kIdPollMs);
    status = ReadOrZero(kSpiStatus);
  }

  // Cleared first so no bits of an earlier id remain. Example: id bytes 0x12, 0x34, 0x56 give
  // 0x123456.
  FlashIdentification.FlashJedecId = 0;
  FlashIdentification.FlashJedecId |= static_cast<uint32_t>(ReadOrZero(kSpiId0)) << 16;
  FlashIdentification.FlashJedecId |= static_cast<uint32_t>(ReadOrZero(kSpiId1)) << 8;
  FlashIdentification.FlashJedecId |= ReadOrZero(kSpiId2);
}

void DetectFlashVendor() {
  ReadFlashId();
  // The maker is the low byte, which is the value read from kSpiId2.
  const uint8_t maker = static_cast<uint8_t>(FlashIdentification.FlashJedecId & 0xFF);
  // With no table match the name stays kUnknownFlashVendor, and FlashIsSst keeps whatever value it
  // had.
  const char* name = kUnknownFlashVendor;
  for (const FlashVendor& vendor : kFlashVendors) {
    if (vendor.maker != maker) continue;
    name = vendor.name;
    if (vendor.is_sst) {
      FlashIdentification.FlashIsSst = 1;
      // An SST part is also flagged to the camera through SstFlagRegister.
      WriteRegister(SstFlagRegister, 1);
    }
    break;
  }
  FlashIdentification.FlashVendorName = name;
}

// Any failed read returns 0 and leaves *version untouched. The value is built from the low bytes
// of the first three registers, e.g. 1, 2, 3 give (1*100+2)*100+3 = 10203.
int ReadFirmwareVersion(uint32_t* version) {
  uint16_t parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!ReadRegisterOnce(static_cast<uint16_t>(0x811A + i), &parts[i])) return 0;
  }
  const uint32_t a = parts[0] & 0xFF;
  const uint32_t b = parts[1] & 0xFF;
  const uint32_t c = parts[2] & 0xFF;
  if (version != nullptr) *version = (a * 100 + b) * 100 + c;
  return 1;
}

}  // namespace camera
