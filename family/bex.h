// Family Bex: a serial EEPROM written and read in 32-byte pages.
#pragma once

#include <cstdint>

namespace family::bex {

inline constexpr uint16_t kPageLengthRegister = 0x810F;
inline constexpr uint8_t kPageTransferLength = 0x24;
inline constexpr uint16_t kPageModeRegister = 0x810E;
inline constexpr uint8_t kPageMode = 0x04;

// The page transfer length, then the page mode; the mode is not written once the length was
// refused. 1 when both were taken.
int AnnouncePageTransfers();

}  // namespace family::bex
