// The simulated camera's controller: its byte registers, serial EEPROM and SPI flash behind the
// four extension-unit control selectors, independent of how requests reach it (property
// records for the simulated platform, emulated USB control transfers for the USB backend's
// tests). Also the description of a simulated camera (camera.ini) and the folder it lives in.
//
// A SimController is not thread-safe: whoever shares one between threads locks around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform.h"
#include "os/file.h"

namespace camera::sim {

using platform::HResult;

// Default texts of the description.
inline constexpr char kDefaultDevicePath[] =
    "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#"
    "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
inline constexpr char kDefaultRestartPath[] =
    "\\\\?\\usb#vid_5a1e&pid_7d20&mi_00#6&1a2b3c4d&0&0000#"
    "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// Registers with a meaning to the controller.
inline constexpr uint16_t kRegLength = 0x8103;        // length of the next block transfer
inline constexpr uint16_t kRegPageLength = 0x810F;    // length of EEPROM page transfers
inline constexpr uint16_t kRegBank = 0x8114;          // 64 KiB flash bank
inline constexpr uint16_t kRegFirmware0 = 0x811A;     // 0x811A..0x811C: firmware version
inline constexpr uint16_t kRegStageLength = 0x811E;   // length of a page-staging transfer
inline constexpr uint16_t kRegRestart = 0xB005;       // 0x80 asks for a restart
inline constexpr uint16_t kRegRestartCause = 0xB007;  // low nibble: a restart is wanted
inline constexpr uint16_t kRegSpiOpcode = 0xB4A1;     // 0x9F starts an identification
inline constexpr uint16_t kRegSpiStatus = 0xB4AE;     // bit 0x04: identification ready
inline constexpr uint16_t kRegSpiId0 = 0xB4B0;        // 0xB4B0..0xB4B2: identification bytes

inline constexpr uint8_t kRestartValue = 0x80;
inline constexpr uint8_t kIdentifyOpcode = 0x9F;
inline constexpr uint8_t kSpiReadyBit = 0x04;

// Largest memory a description may ask for (16 MiB: the bank register has 8 bits).
inline constexpr uint32_t kMaxMemorySize = 16u * 1024u * 1024u;
// Largest reply any get can produce: a block read of 255 bytes plus its 4-byte header.
inline constexpr uint32_t kMaxReplySize = 4 + 255;

// "address:count": the first `count` deliveries of the byte are inverted; -1: every one.
struct ReadFlip {
  uint32_t offset = 0;
  int64_t count = 0;
  friend bool operator==(const ReadFlip&, const ReadFlip&) = default;
};

// The controller's part of camera.ini.
struct ControllerDescription {
  std::array<uint8_t, 3> firmware{7, 5, 28};  // registers 0x811A..0x811C
  uint8_t b007 = 0;                           // register 0xB007
  uint32_t jedec_id = 0x1340EF;
  int32_t id_ready_after = 0;  // -1: the ready bit never sets
  uint32_t eeprom_size = 65536;
  uint32_t flash_size = 131072;
  bool strict = true;
  // Faults.
  std::vector<uint16_t> fail_register_writes;
  std::vector<ReadFlip> eeprom_read_flips;
  std::vector<ReadFlip> flash_read_flips;
  std::optional<uint8_t> flash_reply_count;
  bool ignore_writes = false;
};

// The bus-port the simulated camera is listed at, before and after a restart.
inline constexpr char kSimBusPort[] = "sim";

// Another video capture device listed beside the camera (sections Device1..Device8).
struct OtherDevice {
  std::string device_path;
  std::string clsid;
  bool bag_fails = false;
  bool no_path = false;
  std::string serial_number;  // "" : none
  std::string bus_port;       // "" : not known
};

// The whole of camera.ini.
struct CameraDescription {
  ControllerDescription controller;
  bool present = true;
  int32_t position = 0;
  std::string device_path = kDefaultDevicePath;
  // Unset: DefaultSerialNumber of the camera's folder. Set but empty: the camera has none.
  std::optional<std::string> serial_number;
  std::string clsid = platform::kProxyClsidText;
  bool topology = true;
  int32_t nodes = 3;
  int32_t extension_node = 2;  // -1: no node has the extension-unit type
  std::string restart_path = kDefaultRestartPath;
  int32_t restart_absent = 2;
  uint32_t latency_us = 0;
  std::vector<OtherDevice> devices;  // in section-number order
  // Faults of the platform side.
  std::vector<uint64_t> fail_calls;  // sorted, 1-based request numbers
  bool size_query_success = false;
  std::optional<uint32_t> reply_bytes;
  bool no_control = false;
  bool bind_fails = false;
};

// Parses camera.ini text. A missing key (or one with an empty value) keeps its default; a
// value that is not what the key takes (not a number, out of range, a malformed list) makes
// the whole description fail with a text naming section, key and value. 1 / 0.
int ParseCameraDescription(std::string_view ini_text, CameraDescription* out, std::string* error);

// The serial number of a camera kept in folder `dir` whose camera.ini names none: the folder's
// own name (the last part of its absolute path), with every character other than a letter,
// digit, '.', '_' or '-' made '_', and cut to 64 characters. "sim" when the name is empty.
std::string DefaultSerialNumber(const std::string& dir);

// The files of a simulated camera folder.
inline constexpr char kDescriptionFile[] = "camera.ini";
inline constexpr char kEepromFile[] = "eeprom.bin";
inline constexpr char kFlashFile[] = "flash.bin";
// Locked (flock, exclusive) by the run that holds the folder; created when missing, never
// removed, so that every run locks the same file.
inline constexpr char kLockFile[] = ".lock";
// A save writes a memory file as "<file name>" kSaveMarker "XXXXXX" beside it first; a file
// of exactly that form that no run holds is a leftover of a killed save.
inline constexpr char kSaveMarker[] = ".saving-";

// The run's exclusive hold on a folder: the lock on its lock file, released when this goes.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept = default;
  FolderLock& operator=(FolderLock&& other) noexcept = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `dir` without waiting. 1, or 0 with `error` naming the folder (another
  // run holds it, or the lock file cannot be opened).
  static int Acquire(const std::string& dir, FolderLock* out, std::string* error);

 private:
  os::File file_;
};

// A memory file as it was loaded, and what writing it back needs.
struct MemoryFile {
  std::string path;             // DIR/eeprom.bin, as messages name it
  std::string target;           // the file itself: `path` with its symbolic links followed
  std::vector<uint8_t> loaded;  // the memory as loaded (or as last saved)
  std::vector<uint8_t> tail;    // the file's bytes beyond the memory's size, kept as they are
};

struct SimFolder {
  CameraDescription description;
  std::vector<uint8_t> eeprom;  // exactly eeprom_size bytes
  std::vector<uint8_t> flash;   // exactly flash_size bytes
  // What loading noticed about the files (one longer than its memory), one text each.
  std::vector<std::string> notes;
  MemoryFile eeprom_file;
  MemoryFile flash_file;
  FolderLock lock;
};

// Opens a folder for a run: a missing folder is an error; the folder's lock is taken (another
// run holding it is an error); a missing camera.ini gives all defaults, a missing memory file
// all 0xFF; memory files shorter than the size are padded with 0xFF, longer ones are used up
// to the size (a note says so). Leftovers of killed saves are removed. A memory file the run
// could not write back (no permission for it or its folder) is an error. 1 / 0 with `error`.
int LoadSimFolder(const std::string& dir, SimFolder* out, std::string* error);
// Reads only a folder's camera.ini, without its lock or its memory files, so that a folder
// another run holds can still be described. Missing camera.ini: all defaults. 1 / 0 with
// `error`.
int ReadSimDescription(const std::string& dir, CameraDescription* out, std::string* error);
// Writes `memory` back into its file when it differs from what the file was loaded (or last
// saved) with: the memory, then the file's bytes beyond it, through a temporary file beside the
// file (a symbolic link is written through to its target) renamed over it, keeping the file's
// mode. An interrupted save leaves the old or the new file whole. 1 / 0 with `error`.
int SaveMemoryFile(MemoryFile* file, const std::vector<uint8_t>& memory, std::string* error);

class SimController {
 public:
  // Memories shorter than the description's sizes are padded with 0xFF, longer ones cut.
  explicit SimController(const ControllerDescription& description, std::vector<uint8_t> eeprom = {},
                         std::vector<uint8_t> flash = {});

  // True for the four selectors the controller has (4, 5, 23, 24).
  static bool HasSelector(uint16_t selector);

  // A set on `selector` with `n` bytes. `carries_data` false is a read setup (nothing in the
  // controller changes). kOk, or the failure code; a failed set changes nothing.
  HResult Set(uint16_t selector, const uint8_t* data, uint32_t n, bool carries_data);

  // The length of the reply the next get on `selector` delivers (not a read: no flip counts).
  uint32_t ReplyLength(uint16_t selector) const;
  // Performs a get: writes min(cap, length) bytes of the reply into `out` and returns the
  // reply's full length. Only the bytes written count as delivered (read flips, status reads).
  uint32_t ReadReply(uint16_t selector, uint8_t* out, uint32_t cap);
  // The same, whole, as a vector.
  std::vector<uint8_t> Reply(uint16_t selector);

  // Number of restart requests so far (0x80 written to 0xB005). A restart keeps the memories
  // and returns registers and transfer state to their power-on values.
  uint64_t restarts() const { return restarts_; }

  const ControllerDescription& description() const { return desc_; }
  const std::vector<uint8_t>& eeprom() const { return eeprom_; }
  const std::vector<uint8_t>& flash() const { return flash_; }
  std::vector<uint8_t>& mutable_eeprom() { return eeprom_; }
  std::vector<uint8_t>& mutable_flash() { return flash_; }
  // The stored register value (without the read-time effects of the status register).
  uint8_t reg(uint16_t address) const { return regs_[address]; }
  void set_reg(uint16_t address, uint8_t value) { regs_[address] = value; }

 private:
  struct FlipState {
    uint32_t offset;
    int64_t left;  // -1: every read
  };
  enum class BlockRead : uint8_t { kNone, kEeprom, kFlash };

  void PowerOn();
  HResult WriteRegister(uint16_t address, uint8_t value);
  uint8_t ReadRegisterForDelivery(uint16_t address);
  HResult SetBlock(const uint8_t* data, uint32_t n);
  static uint8_t Deliver(std::vector<FlipState>& flips, uint32_t offset, uint8_t value);

  ControllerDescription desc_;
  std::vector<uint8_t> eeprom_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> regs_;  // 65536
  std::vector<FlipState> eeprom_flips_;
  std::vector<FlipState> flash_flips_;
  uint64_t restarts_ = 0;

  // Transfer state, back to power-on values by a restart.
  std::array<uint8_t, 3> reg_select_{};
  std::array<uint8_t, 3> byte_select_{};
  std::array<uint8_t, 32> staged_{};
  bool staged_valid_ = false;
  uint32_t block_length_ = 0;  // last value written to 0x8103 or 0x810F
  BlockRead block_read_ = BlockRead::kNone;
  std::array<uint8_t, 4> block_header_{};
  uint32_t block_offset_ = 0;  // memory offset of the block read
  bool id_started_ = false;
  int64_t id_reads_ = 0;
};

}  // namespace camera::sim
