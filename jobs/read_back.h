// Reading a camera's memory back into a buffer, with exactly the requests a family's compare
// sends before and during its reads: nothing is written to the memory, no command list runs,
// no firmware gate, no restart. The camera is bound by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "family/family.h"
#include "jobs/job_steps.h"

namespace jobs {

// Reads `length` bytes from `offset` of the family's memory into `out`:
// - Arn: one EEPROM byte read per byte;
// - Bex: the page-transfer announcement, then 32-byte page reads;
// - Cyl: the flash kind and transfer length (family::cyl::SetUpFlashForCompare), then the bank
//   register for the bank `offset` lies in and at every 64 KiB after it, and 32-byte blocks
//   that never cross a bank.
// `on_block` gets the bytes read so far. 1 when every byte was read; 0 at the first failed
// read, its reason noted (diag/outcome.h), `out` then holding what was read before it. The range
// must lie within the family's image limit (family::FamilyInfo::image.max).
int ReadMemory(const family::FamilyInfo& info, uint32_t offset, uint32_t length,
               std::vector<uint8_t>* out, const steps::BlockDone& on_block);

}  // namespace jobs
