// The inputs of one factory job, filled completely before its worker starts.
#pragma once

#include <array>
#include <cstdint>

#include "config/settings.h"
#include "factory/page_view.h"

namespace factory {

struct FactoryJobParamsRecord {
  PageView* window = nullptr;                            // 1
  // Points into the page's buffer, and the Arn job writes the unlock byte through it, so the
  // buffer must stay in place while the job runs.
  uint8_t* image = nullptr;                              // 2: the page's image bytes, not a copy
  uint32_t length = 0;                                   // 3
  int32_t NeedCompare = 0;                               // 4
  int32_t NeedWriteEEPROM = 0;                           // 5
  int32_t UnlockProtect = 0;                             // 6
  int32_t UnlockProtect_Addr = 0;                        // 7
  int32_t UnlockProtect_Val = 0;                         // 8
  config::CommandList cmd;                               // 9-11
  int32_t PostDelayTime = 0;                             // 12
  config::CommandList postcmd;                           // 13-15
  int32_t EraseEEPROM = 0;                               // 16
  // Defaults to 1, and the EEPROM jobs treat 0 or below as a single round.
  int32_t CompareTimes = 1;                              // 17
  int32_t DelayTime = 0;                                 // 18
  int32_t RecoverEEPROM = 0;                             // 19
  int32_t SkipSwitch = 0;                                // 20
  // Shares its index k with SkipCount. A range only counts when its count is above 0, and only the
  // Bex job reads the ranges.
  std::array<int32_t, config::kSkipRanges> SkipStart{};  // 21
  std::array<int32_t, config::kSkipRanges> SkipCount{};  // 22
};

// The one process-wide record.
extern FactoryJobParamsRecord FactoryJobParams;
// Returns every field to its default, so window and image become null and CompareTimes becomes 1.
void ResetFactoryJobParams();

}  // namespace factory
