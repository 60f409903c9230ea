#include <string>
#include <vector>

#include "config/profile.h"
#include "station/commands.h"

namespace station {

void UseRunSettings(const std::string& file, const std::vector<std::string>& sets) {
  config::SetSettingsFile(file);
  std::vector<config::SettingOverride> overrides;
  for (const std::string& text : sets) {
    config::SettingOverride parsed;
    // The command line's parser has checked each value already.
    if (config::ParseSettingOverride(text, &parsed, nullptr)) overrides.push_back(parsed);
  }
  config::SetSettingOverrides(overrides);
}

}  // namespace station
