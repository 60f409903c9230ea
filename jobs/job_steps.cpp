/*
 * Shared steps of the jobs: command lists, the EEPROM signature check and image write, the flash
 * image write and compare, size checks and progress arithmetic. Images go out in blocks of at most
 * kPageBytes, padded with 0xFF past the image's end. A flash block also ends at the next
 * kFlashBankBytes boundary, and the bank register is written before each block that starts a bank.
 * Failures are recorded as diag::outcome notes, and a compare mismatch names the first differing
 * image byte.
 */
#include "jobs/job_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/commands.h"
#include "camera/failure_note.h"
#include "diag/clock.h"
#include "diag/outcome.h"
#include "diag/stage.h"
#include "family/family.h"

namespace jobs::steps {

namespace outcome = diag::outcome;

// At least four hex digits: 0x1f gives "0x001f" and 0x12345 gives "0x12345"; 16 bytes hold any
// 32-bit address.
std::string AddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04x", address);
  return text;
}

namespace {

std::string ByteText(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02x", value);
  return text;
}

}  // namespace

// Without a byte read back only the address is known, so the note goes through
// camera::NoteFailure; with one, the note also carries both bytes.
void NoteCompareFailure(uint32_t address, uint8_t expected, std::optional<uint8_t> found) {
  if (!found) {
    camera::NoteFailure(
        outcome::Reason::kCompare,
        "compare failed at " + AddressText(address) + ": the memory could not be read", address);
    return;
  }
  outcome::Note note;
  note.reason = outcome::Reason::kCompare;
  note.detail = "compare failed at " + AddressText(address) + ": expected " + ByteText(expected) +
                ", read " + ByteText(*found);
  note.address = address;
  // Expected and found are kept as one raw byte each, while the detail text shows them in hex.
  note.expected = std::string(1, static_cast<char>(expected));
  note.found = std::string(1, static_cast<char>(*found));
  outcome::Record(std::move(note));
}

void NoteBlockMismatch(const uint8_t* image, uint32_t length, uint32_t offset, const uint8_t* data,
                       uint32_t n) {
  // Only the image's own bytes are compared, never the 0xFF padding; when none of them differ, no
  // note is recorded.
  const uint32_t own = ImageBytesInBlock(length, offset, n);
  for (uint32_t i = 0; i < own; ++i) {
    if (data[i] != image[offset + i]) {
      NoteCompareFailure(offset + i, image[offset + i], data[i]);
      return;
    }
  }
}

void RunCommandList(const config::CommandList& list, bool pause_after_write) {
  // The count is clamped to the list's capacity, and a negative count runs nothing.
  const int32_t count = std::min<int32_t>(list.count, config::kCommandEntries);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t address = list.address[i];
    const int32_t value = list.value[i];
    // Pause entries count in steps of 10 ms: a value of 50 sleeps 500 ms and sends nothing to the
    // camera.
    if (address == config::kPauseAddress) {
      // 64-bit so that a huge value cannot wrap into a short or negative pause.
      diag::Sleep(static_cast<int64_t>(value) * 10);
      continue;
    }
    // Only the low 16 bits of the address and the low 8 bits of the value are sent, and the
    // write's answer is not looked at.
    camera::WriteRegister(static_cast<uint16_t>(address & 0xFFFF),
                          static_cast<uint8_t>(value & 0xFF));
    if (pause_after_write) diag::Sleep(1);
  }
}

int CheckSignature() {
  for (int attempt = 0; attempt < kSignatureTries; ++attempt) {
    uint16_t value = 0;
    // A failed read or a wrong first byte moves on to the next try without reading byte 1.
    if (!camera::ReadEepromByte(0, &value) || value != kSignature0) continue;
    value = 0;
    if (camera::ReadEepromByte(1, &value) && value == kSignature1) return 1;
  }
  // The last try is the one the reason tells of; reading again would send more requests.
  camera::NoteFailure(outcome::Reason::kSignature, "the EEPROM signature did not read aa 55 in " +
                                                       std::to_string(kSignatureTries) + " tries");
  return 0;
}

uint32_t ImageBytesInBlock(uint32_t length, uint32_t offset, uint32_t n) {
  // Example: a length of 100, offset 96 and n of 32 give 4; an offset of 100 or more gives 0.
  if (offset >= length) return 0;
  return std::min(n, length - offset);
}

std::array<uint8_t, kPageBytes> ImagePage(const uint8_t* image, uint32_t length, uint32_t offset) {
  std::array<uint8_t, kPageBytes> page;
  // Bytes past the image's end stay 0xFF, so the last page is padded rather than filled with stale
  // data.
  page.fill(0xFF);
  const uint32_t own = ImageBytesInBlock(length, offset, kPageBytes);
  if (own > 0) std::memcpy(page.data(), image + offset, own);
  return page;
}

bool ImageBytesMatch(const uint8_t* image, uint32_t length, uint32_t offset, const uint8_t* data,
                     uint32_t n) {
  const uint32_t own = ImageBytesInBlock(length, offset, n);
  // A block lying wholly past the image has no bytes to compare and counts as a match.
  return own == 0 || std::memcmp(image + offset, data, own) == 0;
}

uint16_t FlashBlockSize(uint32_t offset) {
  // An offset 10 bytes short of a bank end gives min(kPageBytes, 10), so no block straddles two
  // banks.
  const uint32_t left_in_bank = kFlashBankBytes - offset % kFlashBankBytes;
  return static_cast<uint16_t>(std::min(kPageBytes, left_in_bank));
}

namespace {

// Records a size note only when the check failed, and returns the check unchanged so callers can
// test it directly.
bool NoteSizeUnless(bool fits, uint32_t length, const family::ImageLimits& limits,
                    const char* memory) {
  if (!fits) {
    outcome::Record(outcome::Reason::kImageSize, "the image has " + std::to_string(length) +
                                                     " bytes; the " + memory + " takes " +
                                                     std::to_string(limits.min) + " to " +
                                                     std::to_string(limits.max));
  }
  return fits;
}

}  // namespace

bool EepromWritableLength(uint32_t length) {
  const family::ImageLimits& limits = family::kSerialEepromLimits;
  // The minimum of 2 keeps room for the two signature bytes.
  return NoteSizeUnless(length >= limits.min && length <= limits.max, length, limits, "EEPROM");
}

bool EepromComparableLength(uint32_t length) {
  const family::ImageLimits& limits = family::kSerialEepromLimits;
  // Only the maximum is checked, so a compare accepts images shorter than the signature, even
  // empty ones.
  return NoteSizeUnless(length <= limits.max, length, limits, "EEPROM");
}

bool FlashImageFits(uint32_t length) {
  const family::ImageLimits& limits = family::kSpiFlashLimits;
  // The flash minimum is 0, so only the maximum is checked.
  return NoteSizeUnless(length <= limits.max, length, limits, "flash");
}

int WriteEepromImage(uint8_t* image, uint32_t length, PageWriter write_page,
                     const BlockDone& on_page, bool* signature_written) {
  diag::stage::Enter(diag::stage::Stage::kWriting);
  *signature_written = false;
  if (length < kSignatureBytes) {
    outcome::Record(outcome::Reason::kImageSize, "the image has " + std::to_string(length) +
                                                     " bytes, too few for the signature");
    return 0;
  }
  // The first page goes out with zeros in place of the signature; the signature bytes are written
  // only after every page was taken. A failed page leaves these zeros in the caller's buffer.
  image[0] = 0x00;
  image[1] = 0x00;
  for (uint32_t offset = 0; offset < length; offset += kPageBytes) {
    const auto page = ImagePage(image, length, offset);
    if (!write_page(static_cast<uint16_t>(offset), page.data())) {
      camera::NoteFailure(outcome::Reason::kWrite, "page write failed at " + AddressText(offset),
                          offset);
      return 0;
    }
    // The callback gets the start of the page just written, unlike the flash steps, which pass the
    // end of the block.
    if (on_page) on_page(offset);
  }
  image[0] = kSignature0;
  image[1] = kSignature1;
  // Both bytes go out even when the first is refused, as they always have.
  const int first = camera::WriteEepromByte(0, kSignature0);
  if (!first)
    camera::NoteFailure(outcome::Reason::kSignature, "the signature byte at 0x0000 was refused", 0);
  const int second = camera::WriteEepromByte(1, kSignature1);
  if (!second)
    camera::NoteFailure(outcome::Reason::kSignature, "the signature byte at 0x0001 was refused", 1);
  *signature_written = first != 0 && second != 0;
  // 1 means all pages went out; refused signature bytes show only through *signature_written and
  // their notes.
  return 1;
}

namespace {

// Notes why the flash block at `offset` did not match.
void NoteFlashMismatch(const uint8_t* image, uint32_t length, uint32_t offset, bool read,
                       uint16_t count, uint16_t asked, const uint8_t* data) {
  if (!read) {
    NoteCompareFailure(offset, image[offset], std::nullopt);
    return;
  }
  // A count of 0, or one above what was asked, is reported as a bad length rather than compared
  // byte by byte.
  if (count == 0 || count > asked) {
    outcome::Record(outcome::Reason::kCompare,
                    "compare failed at " + AddressText(offset) + ": the camera sent " +
                        std::to_string(count) + " bytes for " + std::to_string(asked),
                    offset);
    return;
  }
  NoteBlockMismatch(image, length, offset, data, count);
}

// 1 when no bank selection was due or it succeeded.
int SelectBankAt(uint32_t offset) {
  // Only offsets at a bank start select, 0 included, so the first block always writes the bank
  // register.
  if (offset % kFlashBankBytes != 0) return 1;
  // With images of at most two banks the value is 0 or 1.
  return camera::WriteRegister(camera::BankRegister,
                               static_cast<uint8_t>(offset / kFlashBankBytes));
}

}  // namespace

int WriteFlashImage(const uint8_t* image, uint32_t length, const BlockDone& on_block) {
  diag::stage::Enter(diag::stage::Stage::kWriting);
  // The write goes on past a refusal so every block is still attempted; only the first refusal is
  // noted.
  int all_written = 1;
  uint32_t offset = 0;
  while (offset < length) {
    // The first refusal is the reason: what follows it may only be its consequence.
    if (!SelectBankAt(offset)) {
      if (all_written) {
        camera::NoteFailure(outcome::Reason::kWrite,
                            "bank selection failed at " + AddressText(offset), offset);
      }
      all_written = 0;
    }
    const uint16_t n = FlashBlockSize(offset);
    const auto block = ImagePage(image, length, offset);
    // The block's address is its offset within its bank.
    if (!camera::WriteFlashBlock(static_cast<uint16_t>(offset % kFlashBankBytes), block.data(),
                                 n)) {
      if (all_written) {
        camera::NoteFailure(outcome::Reason::kWrite, "block write failed at " + AddressText(offset),
                            offset);
      }
      all_written = 0;
    }
    // The offset advances by the full block size even when the write was refused.
    offset += n;
    // Progress reports the end of the block, clipped to the image length.
    if (on_block) on_block(std::min(offset, length));
  }
  return all_written;
}

int CompareFlashImage(const uint8_t* image, uint32_t length, int32_t compare_times,
                      const BlockDone& on_match) {
  diag::stage::Enter(diag::stage::Stage::kVerifying);
  // A compare_times of 0 or below still allows one failure before giving up.
  const int32_t budget = std::max<int32_t>(compare_times, 1);
  int32_t failures = 0;
  uint32_t offset = 0;
  while (offset < length) {
    // The selection's answer is not looked at here.
    SelectBankAt(offset);
    const uint16_t asked = FlashBlockSize(offset);
    std::array<uint8_t, kPageBytes> buffer{};
    uint16_t count = asked;
    // A failed read is a mismatch: a cleared buffer would "match" a block of zeros that the
    // flash may not hold (a false OK). A count of 0 would never advance and one above the
    // count asked has no bytes behind it: neither can match.
    const bool read = camera::ReadFlashBlock(static_cast<uint16_t>(offset % kFlashBankBytes),
                                             &count, buffer.data());
    const bool match = read && count > 0 && count <= asked &&
                       ImageBytesMatch(image, length, offset, buffer.data(), count);
    if (match) {
      // Advancing by the count actually read lets a short read continue where it stopped.
      offset += count;
      if (on_match) on_match(std::min(offset, length));
      continue;
    }
    // The offset is not advanced on a mismatch, so the same block is read again; failures anywhere
    // share one budget, so with compare_times 3 the third mismatch ends the compare.
    ++failures;
    // The note count before the mismatch note is handed to AmendAttempt along with the failure
    // count and budget.
    const uint64_t mark = outcome::Count();
    NoteFlashMismatch(image, length, offset, read, count, asked, buffer.data());
    outcome::AmendAttempt(mark, failures, budget);
    if (failures >= budget) return 0;
  }
  return 1;
}

// Example: done 50, length 200, span 80, base 10 give 50 * 80 / 200 + 10 = 30; the 64-bit product
// cannot overflow, and a length of 0 returns base.
int ProgressPos(uint64_t done, uint32_t length, uint32_t span, int base) {
  if (length == 0) return base;
  return static_cast<int>(done * span / length) + base;
}

}  // namespace jobs::steps
