// Reading a session log back as a short list of readable operations, and building the list a
// job is expected to produce from the camera operations it performs. Both wire forms reduce to
// the same operations, so one expectation serves a camera with and without topology.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uutest {

// One line of the session log as its fields (strings unescaped, numbers as written).
std::map<std::string, std::string> ParseSessionLine(const std::string& line);

// What to keep of a session log.
struct OpsFilter {
  bool progress = true;
  bool debug = false;
  bool caption = false;
};

// The log as operations:
//   "bind 1 <path>" / "bind 0", "release", "sleep <ms>", "progress <pos>",
//   "message <CAPTION>|<text>|<style>", "debug <text>", "caption <text>", "end <exit>",
//   "set<selector> <payload hex>" for a control set (node form: the data; tunnel form: the
//   record's payload cut to its length), "get<selector> <reply hex>" for the read of a control
//   get (size queries and tunnel read setups are folded away). A failed request ends in " fail".
std::vector<std::string> SessionOps(const std::vector<std::string>& lines, OpsFilter filter = {});

std::string Hex(const std::vector<uint8_t>& bytes);

// The operations a job is expected to send, built from the camera operations.
class ExpectedOps {
 public:
  std::vector<std::string> ops;

  ExpectedOps& Raw(const std::string& op);
  ExpectedOps& Bind(const std::string& path);
  ExpectedOps& BindFails();
  ExpectedOps& Release();
  ExpectedOps& Sleep(int64_t ms);
  ExpectedOps& Progress(int pos);
  ExpectedOps& Message(const std::string& caption, const std::string& text, uint32_t style);

  ExpectedOps& WriteRegister(uint16_t address, uint8_t value);
  ExpectedOps& ReadRegister(uint16_t address, uint8_t value);
  ExpectedOps& WriteEepromByte(uint16_t address, uint8_t value);
  ExpectedOps& ReadEepromByte(uint16_t address, uint8_t value);
  ExpectedOps& WriteEepromPageStaged(uint16_t address, const std::vector<uint8_t>& page32);
  ExpectedOps& WriteEepromPage(uint16_t address, const std::vector<uint8_t>& page32);
  ExpectedOps& ReadEepromPage(uint16_t address, const std::vector<uint8_t>& page32);
  ExpectedOps& SendFlashSetup();
  ExpectedOps& WriteFlashBlock(uint16_t address, const std::vector<uint8_t>& data);
  ExpectedOps& ReadFlashBlock(uint16_t address, const std::vector<uint8_t>& data);
  // The identification of the simulated flash with its status bit ready at the first read,
  // `jedec` = 0xB4B0 << 16 | 0xB4B1 << 8 | 0xB4B2.
  ExpectedOps& ReadFlashId(uint32_t jedec);
};

}  // namespace uutest
