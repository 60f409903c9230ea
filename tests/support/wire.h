// What a job is expected to do to the camera, built from the camera operations it performs,
// in the two forms tests compare against:
// - lines: the exact session-log lines against the simulated camera in the node-addressed form
//   with extension node 2 (the simulated camera's default), byte for byte;
// - ops: the same as CameraOps (support/session_capture.h) reads a log back, which serves a
//   camera with and without topology alike (debug lines are not among them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/hex.h"

namespace tsupport {

// One "xfer" line of the session log, as the recording layer writes it.
std::string XferLine(const std::string& prop_hex, const std::string& data_hex,
                     const std::string& reply_hex, const std::string& hr, size_t returned);

class Wire {
 public:
  std::vector<std::string> lines;
  std::vector<std::string> ops;

  Wire& Bind(const std::string& path);
  Wire& BindFails();
  Wire& Release();
  Wire& Sleep(int64_t ms);
  Wire& Progress(int pos);
  Wire& Button(int enabled);
  Wire& Result(const std::string& text, const std::string& color);
  Wire& Message(const std::string& caption, const std::string& text, uint32_t style);
  Wire& Log(const std::string& text);

  // One control request: a set with its data, a get (its size query, then the read) with its
  // reply.
  Wire& Set(uint16_t selector, const Bytes& data);
  Wire& Get(uint16_t selector, const Bytes& reply);

  Wire& WriteRegister(uint16_t address, uint8_t value);
  Wire& ReadRegister(uint16_t address, uint8_t value);
  Wire& WriteEepromByte(uint16_t address, uint8_t value);
  Wire& ReadEepromByte(uint16_t address, uint8_t value);
  Wire& WriteEepromPageStaged(uint16_t address, const Bytes& page32);
  Wire& WriteEepromPage(uint16_t address, const Bytes& page32);
  Wire& ReadEepromPage(uint16_t address, const Bytes& page32);
  Wire& SendFlashSetup();
  Wire& WriteFlashBlock(uint16_t address, const Bytes& data);
  Wire& ReadFlashBlock(uint16_t address, const Bytes& data);
  // The identification of the flash with its status bit ready at the first read,
  // `jedec` = 0xB4B0 << 16 | 0xB4B1 << 8 | 0xB4B2.
  Wire& ReadFlashId(uint32_t jedec);

 private:
  Wire& Add(std::string line, std::string op);
};

}  // namespace tsupport
