/*
 * Reads a range of camera memory into a vector, with ReadMemory choosing one of three readers by
 * family id. Each reader appends to `out` in address order and reports the bytes done through
 * `on_block`. It stops at the first failure and notes why, through ReadFailed or, for a short
 * flash reply, diag::outcome::Record, so `out` keeps the bytes read before it.
 */
#include "jobs/read_back.h"

#include <algorithm>
#include <array>

#include "camera/commands.h"
#include "camera/failure_note.h"
#include "diag/outcome.h"
#include "family/bex.h"
#include "family/cyl.h"

namespace jobs {
namespace {

using diag::outcome::Reason;

// Notes the failure with its address in the reason text and returns 0, so a reader can return its
// result directly.
int ReadFailed(uint32_t address, const char* what) {
  camera::NoteFailure(Reason::kRead,
                      std::string(what) + " failed at " + steps::AddressText(address), address);
  return 0;
}

int ReadBytes(uint32_t offset, uint32_t length, std::vector<uint8_t>* out,
              const steps::BlockDone& on_block) {
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t value = 0;
    const uint32_t address = offset + i;
    // The address is cut to 16 bits, so the caller must keep the range within the family's limit.
    if (!camera::ReadEepromByte(static_cast<uint16_t>(address), &value)) {
      return ReadFailed(address, "the EEPROM byte read");
    }
    out->push_back(static_cast<uint8_t>(value));
    if (on_block) on_block(i + 1);
  }
  return 1;
}

int ReadPages(uint32_t offset, uint32_t length, std::vector<uint8_t>* out,
              const steps::BlockDone& on_block) {
  // Without the announcement no page is read, and no reason is noted here.
  if (!family::bex::AnnouncePageTransfers()) return 0;
  for (uint32_t done = 0; done < length;) {
    std::array<uint8_t, steps::kPageBytes> page{};
    const uint32_t address = offset + done;
    if (!camera::ReadEepromPage(static_cast<uint16_t>(address), page.data())) {
      return ReadFailed(address, "the EEPROM page read");
    }
    // Only the bytes asked for are kept from the last page: a length of 70 takes 32, then 32, then
    // 6.
    const uint32_t n = std::min<uint32_t>(steps::kPageBytes, length - done);
    out->insert(out->end(), page.begin(), page.begin() + n);
    done += n;
    if (on_block) on_block(done);
  }
  return 1;
}

int ReadFlash(uint32_t offset, uint32_t length, std::vector<uint8_t>* out,
              const steps::BlockDone& on_block) {
  family::cyl::SetUpFlashForCompare();
  for (uint32_t done = 0; done < length;) {
    const uint32_t address = offset + done;
    // The first block may lie inside a bank: its bank is selected all the same.
    if (done == 0 || address % steps::kFlashBankBytes == 0) {
      if (!camera::WriteRegister(camera::BankRegister,
                                 static_cast<uint8_t>(address / steps::kFlashBankBytes))) {
        return ReadFailed(address, "the bank selection");
      }
    }
    // A block stops at the bank's end or at the range's end: from 0xFFF0 with 40 bytes, 16 are
    // asked, then bank 1 is selected at 0x10000 and 24 more are asked.
    const uint16_t asked =
        static_cast<uint16_t>(std::min<uint32_t>(steps::FlashBlockSize(address), length - done));
    std::array<uint8_t, steps::kPageBytes> block{};
    uint16_t count = asked;
    // The bank register gives the high part, so the block address is the offset within the bank.
    if (!camera::ReadFlashBlock(static_cast<uint16_t>(address % steps::kFlashBankBytes), &count,
                                block.data())) {
      return ReadFailed(address, "the flash block read");
    }
    // A reply of any other length also fails, and is recorded directly rather than through
    // ReadFailed, with both counts in the reason.
    if (count != asked) {
      diag::outcome::Record(Reason::kRead,
                            "the flash block read at " + steps::AddressText(address) + " brought " +
                                std::to_string(count) + " bytes of " + std::to_string(asked),
                            address);
      return 0;
    }
    out->insert(out->end(), block.begin(), block.begin() + count);
    done += count;
    if (on_block) on_block(done);
  }
  return 1;
}

}  // namespace

int ReadMemory(const family::FamilyInfo& info, uint32_t offset, uint32_t length,
               std::vector<uint8_t>* out, const steps::BlockDone& on_block) {
  out->clear();
  out->reserve(length);
  switch (info.id) {
    case family::ChipFamily::Arn:
      return ReadBytes(offset, length, out, on_block);
    case family::ChipFamily::Bex:
      return ReadPages(offset, length, out, on_block);
    case family::ChipFamily::Cyl:
      return ReadFlash(offset, length, out, on_block);
  }
  // An id outside the three families returns 0, with no reason noted.
  return 0;
}

}  // namespace jobs
