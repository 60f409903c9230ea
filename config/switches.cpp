/*
 * Holds the two process-wide switches at FactoryMode 1 and CheckVIDPID 0; ReadStartSwitches
 * overwrites them from the settings, and ResetSwitches restores those starting values.
 */
#include "config/switches.h"

#include "config/profile.h"
#include "config/settings.h"

namespace config {

std::atomic<int32_t> FactoryMode{1};
std::atomic<int32_t> CheckVIDPID{0};

void ReadStartSwitches() {
  CheckVIDPID.store(ReadSettingInt(kSectionUserUpdate, "CheckVIDPID", 0));
  FactoryMode.store(ReadSettingInt(kSectionSetting, "FactoryMode", 1));
}

void ResetSwitches() {
  FactoryMode.store(1);
  CheckVIDPID.store(0);
}

}  // namespace config
