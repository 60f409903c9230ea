// Register, serial-EEPROM and SPI-flash operations over the extension-unit controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace camera {

inline constexpr uint16_t LengthRegister = 0x8103;
inline constexpr uint16_t BankRegister = 0x8114;
// 1 while the flash is an SST part; the flash identification sets it.
inline constexpr uint16_t SstFlagRegister = 0x811B;
inline constexpr uint32_t kLowestFirmwareVersion = 70528;
inline constexpr uint32_t kMaxBlockBytes = 32;
inline constexpr uint32_t kEepromPageBytes = 32;

// The process-wide results of the flash identification (zero / empty at start).
struct FlashIdentificationRecord {
  uint32_t FlashJedecId = 0;
  uint32_t FlashIsSst = 0;  // sticky: once 1, stays 1 for the run
  std::string FlashVendorName;
};
extern FlashIdentificationRecord FlashIdentification;
// Puts the record back to its start (tests, and process::ResetProcessState).
void ResetFlashState();

struct FlashVendor {
  uint8_t maker;
  const char* name;
  bool is_sst;
};
extern const std::array<FlashVendor, 8> kFlashVendors;
inline constexpr char kUnknownFlashVendor[] = "UnKnown";

int WriteRegister(uint16_t address, uint8_t value);
int ReadRegister(uint16_t address, uint16_t* value);
int ReadRegisterOnce(uint16_t address, uint16_t* value);
int WriteEepromByte(uint16_t address, uint8_t value);
int ReadEepromByte(uint16_t address, uint16_t* value);
int WriteEepromPageStaged(uint16_t address, const uint8_t* data32);
int WriteEepromPage(uint16_t address, const uint8_t* data32);
int ReadEepromPage(uint16_t address, uint8_t* data32);
int SendFlashSetup();
int WriteFlashBlock(uint16_t address, const uint8_t* data, uint16_t n);
// `count` in: n asked (<= 32); out: the count the camera reports (reply byte 3). `data` holds
// n bytes; at most n are ever written there, whatever count the camera reports. A reply too
// short to carry its count byte or the data it announces is a failed read (as is one too short
// for the value byte in the register and EEPROM byte reads, or for the page in ReadEepromPage).
int ReadFlashBlock(uint16_t address, uint16_t* count, uint8_t* data);
void ReadFlashId();
void DetectFlashVendor();
int ReadFirmwareVersion(uint32_t* version);

}  // namespace camera
