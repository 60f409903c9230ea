// Family Arn: a serial EEPROM written in staged 32-byte pages and read back byte by byte.
#pragma once

#include <cstdint>

namespace family::arn {

inline constexpr uint16_t kPageLengthRegister = 0x811E;
inline constexpr uint8_t kPageTransferLength = 0x21;

// Tells the controller the length of the staged page transfers that follow. The camera's answer.
int AnnouncePageTransfers();

}  // namespace family::arn
