// The shipped udev rule: well-formed, and naming the cameras the settings look for by default,
// before and after their restart.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "camera/usb/usb_platform.h"
#include "config/settings.h"

namespace {

// One rule: its keys with operator and value, e.g. {"ATTR{idVendor}", {"==", "5a1e"}}.
using Rule = std::multimap<std::string, std::pair<std::string, std::string>>;

// Parses the rule lines; a line that is not a comma-separated list of KEY op "value" fails.
std::vector<Rule> ReadRules(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  const std::regex pair(
      R"re(\s*([A-Za-z_]+(\{[A-Za-z_]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
  std::vector<Rule> rules;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    Rule rule;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t end = line.find(',', pos);
      if (end == std::string::npos) end = line.size();
      std::smatch m;
      const std::string item = line.substr(pos, end - pos);
      EXPECT_TRUE(std::regex_match(item, m, pair)) << "not KEY op \"value\": " << item;
      if (!m.empty()) rule.emplace(m[1].str(), std::make_pair(m[3].str(), m[4].str()));
      pos = end + 1;
    }
    rules.push_back(rule);
  }
  return rules;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const Rule& rule, const std::string& key, const std::string& op,
         const std::string& value) {
  auto [first, last] = rule.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second == std::make_pair(op, value)) return true;
  }
  return false;
}

TEST(UdevRule, GrantsAccessToTheDefaultCamerasBeforeAndAfterRestart) {
  const std::vector<Rule> rules =
      ReadRules(std::string(EEPROM_SOURCE_DIR) + "/" + camera::usb::kUdevRuleSource);
  for (const char* vidpid : {config::kDefaultVidPid, config::kDefaultRestartVidPid}) {
    SCOPED_TRACE(vidpid);
    // "VID_5A1E&PID_D172" -> 5a1e, d172
    const std::string text = Lower(vidpid);
    const std::string vendor = text.substr(4, 4);
    const std::string product = text.substr(13, 4);
    bool found = false;
    for (const Rule& rule : rules) {
      if (!Has(rule, "ATTR{idVendor}", "==", vendor) ||
          !Has(rule, "ATTR{idProduct}", "==", product)) {
        continue;
      }
      found = true;
      EXPECT_TRUE(Has(rule, "SUBSYSTEM", "==", "usb"));
      EXPECT_TRUE(Has(rule, "TAG", "+=", "uaccess"));
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
