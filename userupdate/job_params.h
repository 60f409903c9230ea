// The inputs of the one user update job, filled completely before its worker starts.
#pragma once

#include <cstdint>

#include "config/settings.h"
#include "userupdate/progress_view.h"

namespace userupdate {

struct UserJobParamsRecord {
  ProgressView* dialog = nullptr;  // 1
  uint8_t* image = nullptr;        // 2: the dialog's image bytes
  uint32_t length = 0;             // 3
  int32_t NeedCompare = 0;         // 4
  int32_t NeedWriteEEPROM = 0;     // 5
  config::CommandList cmd;         // 6
  int32_t PostDelayTime = 0;       // 7
  config::CommandList postcmd;     // 8
  int32_t EraseEEPROM = 0;         // 9
  int32_t CompareTimes = 1;        // 10
  int32_t DelayTime = 0;           // 11
};

extern UserJobParamsRecord UserJobParams;
void ResetUserJobParams();

}  // namespace userupdate
