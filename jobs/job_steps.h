// Pieces shared by the factory jobs and the user update jobs: command lists, the EEPROM
// signature check, image pages and flash blocks, and the flash write and compare loops.
// Everything here works on the camera as bound by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/settings.h"

namespace jobs::steps {

inline constexpr int kSignatureTries = 5;
inline constexpr uint8_t kSignature0 = 0xAA;
inline constexpr uint8_t kSignature1 = 0x55;
// Image bytes 0 and 1 carry the signature.
inline constexpr uint32_t kSignatureBytes = 2;
inline constexpr uint32_t kPageBytes = 32;
inline constexpr uint32_t kFlashBankBytes = 65536;

// Notes a compare that failed at `address`: with `found`, the bytes differ ("compare failed at
// 0x0104: expected 5a, read a5"); without, the memory could not be read there.
void NoteCompareFailure(uint32_t address, uint8_t expected, std::optional<uint8_t> found);
// Notes the first of the image's own bytes among the `n` from `offset` that differs from `data`.
void NoteBlockMismatch(const uint8_t* image, uint32_t length, uint32_t offset, const uint8_t* data,
                       uint32_t n);
// "0x0104": an address as the reasons write it, at least four hex digits.
std::string AddressText(uint32_t address);

// Runs entries 0..count-1 (a count above 20 runs the 20 entries there are). An entry whose
// whole address is 65535 pauses value x 10 ms (no pause for a value of 0 or less); any other
// entry writes value & 0xFF to register address & 0xFFFF, its result ignored, followed by a
// 1 ms pause when `pause_after_write` is set (the flash jobs pace their lists that way).
void RunCommandList(const config::CommandList& list, bool pause_after_write);

// Up to five tries, one right after the other: EEPROM byte 0 must read 0xAA, then byte 1
// 0x55 (byte 1 is read only when byte 0 passed). 1 when a try passed, 0 after five failures.
int CheckSignature();

// The 32 image bytes from `offset`; bytes past the image's end are 0xFF, so a short last page
// never reads past the image.
std::array<uint8_t, kPageBytes> ImagePage(const uint8_t* image, uint32_t length, uint32_t offset);

// How many of `n` bytes from `offset` belong to the image (0 at or past its end).
uint32_t ImageBytesInBlock(uint32_t length, uint32_t offset, uint32_t n);

// True when the image's own bytes among the `n` from `offset` equal `data`; bytes past the
// image's end are not compared.
bool ImageBytesMatch(const uint8_t* image, uint32_t length, uint32_t offset, const uint8_t* data,
                     uint32_t n);

// The flash block length at `offset`: 32, cut so that no block crosses a 64 KiB boundary.
uint16_t FlashBlockSize(uint32_t offset);

// Whether an EEPROM job may write an image of `length` bytes: within the serial EEPROM's
// limits of the family table (2..65536).
bool EepromWritableLength(uint32_t length);
// Whether an EEPROM job may compare an image of `length` bytes: a longer one would wrap the
// 16-bit address and compare the memory's start with the image's second half.
bool EepromComparableLength(uint32_t length);
// Whether a flash job may write or compare an image of `length` bytes (up to 131072).
bool FlashImageFits(uint32_t length);

// Called after each block with the image bytes done so far (never more than the length).
using BlockDone = std::function<void(uint32_t done)>;

// One page write of an EEPROM family: camera::WriteEepromPageStaged or camera::WriteEepromPage.
using PageWriter = int (*)(uint16_t address, const uint8_t* data32);

// The EEPROM write pass: image bytes 0 and 1 are cleared first, so the pages put 0x00 there;
// then every 32-byte page goes out with `write_page` (0xFF past the image's end) and
// `on_page` gets its start offset; last, the image takes the signature 0xAA 0x55 and the
// memory receives it byte by byte, so a write cut short never leaves a valid-looking EEPROM.
// 0 as soon as a page write fails (the pages written so far stay written), or for an image too
// short to carry the signature. A refused signature byte does not stop the pass: the job learns
// of it through `signature_written` (false when either byte write failed), since a job that
// does not compare has no other way to see it.
int WriteEepromImage(uint8_t* image, uint32_t length, PageWriter write_page,
                     const BlockDone& on_page, bool* signature_written);

// Writes the image into the flash in blocks: BankRegister at every 64 KiB, then
// WriteFlashBlock of 32 bytes (cut at the bank's end; 0xFF past the image's end). A failed
// request does not stop the pass, so the requests are the same whatever the camera answers;
// 1 when every bank selection and block write succeeded, 0 when any failed. A job that
// compares afterwards may ignore the result (the compare sees a bad write); one that does not
// compare must not.
int WriteFlashImage(const uint8_t* image, uint32_t length, const BlockDone& on_block);

// Reads the flash back block by block and compares the image's own bytes. A mismatching
// block is read again; the compare fails at the `compare_times`-th mismatch (at least 1) and
// never starts over from address 0. A failed read, and a reply count of 0 or above the count
// asked, is a mismatch. 1 when all matched.
int CompareFlashImage(const uint8_t* image, uint32_t length, int32_t compare_times,
                      const BlockDone& on_match);

// The progress position for `done` of `length` bytes spread over `span` (50 or 100), plus
// `base`: done x span / length + base, unsigned and truncating (`base` for an empty image).
int ProgressPos(uint64_t done, uint32_t length, uint32_t span, int base);

}  // namespace jobs::steps
