/*
 * Simulates the controller behind four selectors: a set on selector 4 writes or selects a
 * register, 5 writes or selects an EEPROM byte, 23 stages a 32-byte page, and 24 writes memory,
 * commits the staged page or latches a block read. A get goes through ReplyLength and ReadReply,
 * which build the reply from the last selection; injected faults act there (inverted bytes, a
 * delayed SPI ready bit, an overridden flash count). The constructor fits the memories, merges and
 * sorts the flip rules and sorts the failing register list, then calls PowerOn, which a restart
 * write calls again while memories and flip counters persist.
 */
#include "camera/sim/sim_controller.h"

#include <algorithm>

namespace camera::sim {
namespace {

constexpr uint16_t kSelRegister = 4;
constexpr uint16_t kSelEepromByte = 5;
constexpr uint16_t kSelPageData = 23;
constexpr uint16_t kSelBlock = 24;

constexpr uint8_t kCmdRegWrite = 0x20;
constexpr uint8_t kCmdRegRead = 0x00;
constexpr uint8_t kCmdEepromWrite = 0xA1;
constexpr uint8_t kCmdEepromRead = 0xA0;
constexpr uint8_t kCmdStage = 0x20;
constexpr uint8_t kCmdFlashWrite = 0x51;
constexpr uint8_t kCmdFlashRead = 0x50;

constexpr uint32_t kPageSize = 32;
// 33 bytes: the 0x20 command byte followed by one 32-byte page.
constexpr uint32_t kStageTransfer = 1 + kPageSize;  // 0x20 and the page
constexpr uint32_t kBankSize = 65536;

// Bytes 1 and 2, low byte first: {0x20, 0x03, 0x81, v} gives 0x8103.
uint16_t Address(const uint8_t* data) {
  return static_cast<uint16_t>(data[1] | (data[2] << 8));
}

// Pads with 0xFF or cuts to exactly `size` bytes.
std::vector<uint8_t> Fitted(std::vector<uint8_t> bytes, uint32_t size) {
  bytes.resize(size, 0xFF);
  return bytes;
}

}  // namespace

// The sizes are raised to at least 1 so the `% size()` wraps used on every access never divide by
// zero.
SimController::SimController(const ControllerDescription& description, std::vector<uint8_t> eeprom,
                             std::vector<uint8_t> flash)
    : desc_(description),
      eeprom_(Fitted(std::move(eeprom), std::max<uint32_t>(description.eeprom_size, 1))),
      flash_(Fitted(std::move(flash), std::max<uint32_t>(description.flash_size, 1))),
      regs_(65536, 0) {
  // Several rules for one byte add up; one that flips every read wins.
  auto merge = [](const std::vector<ReadFlip>& rules, std::vector<FlipState>* out) {
    for (const ReadFlip& r : rules) {
      auto it = std::find_if(out->begin(), out->end(),
                             [&](const FlipState& s) { return s.offset == r.offset; });
      // A new offset takes its count as is; for one already present, 10:2 plus 10:3 leaves 5
      // reads, while 10:2 plus 10:-1 makes it -1, every read.
      if (it == out->end()) {
        out->push_back({r.offset, r.count});
      } else if (it->left < 0 || r.count < 0) {
        it->left = -1;
      } else {
        it->left += r.count;
      }
    }
    // Deliver finds rules with lower_bound, so the list must stay sorted by offset with one entry
    // per offset.
    std::sort(out->begin(), out->end(),
              [](const FlipState& a, const FlipState& b) { return a.offset < b.offset; });
  };
  merge(desc_.eeprom_read_flips, &eeprom_flips_);
  merge(desc_.flash_read_flips, &flash_flips_);
  // WriteRegister looks addresses up with binary_search, which needs this order.
  std::sort(desc_.fail_register_writes.begin(), desc_.fail_register_writes.end());
  PowerOn();
}

void SimController::PowerOn() {
  // Every register is zero except the firmware bytes and the restart cause; a register get then
  // reads register 0 until a new selection.
  std::fill(regs_.begin(), regs_.end(), 0);
  for (int i = 0; i < 3; ++i) regs_[kRegFirmware0 + i] = desc_.firmware[i];
  regs_[kRegRestartCause] = desc_.b007;
  reg_select_ = {kCmdRegRead, 0, 0};
  byte_select_ = {kCmdEepromRead, 0, 0};
  staged_valid_ = false;
  block_length_ = 0;
  block_read_ = BlockRead::kNone;
  block_header_ = {};
  block_offset_ = 0;
  id_started_ = false;
  id_reads_ = 0;
}

bool SimController::HasSelector(uint16_t selector) {
  return selector == kSelRegister || selector == kSelEepromByte || selector == kSelPageData ||
         selector == kSelBlock;
}

HResult SimController::WriteRegister(uint16_t address, uint8_t value) {
  if (std::binary_search(desc_.fail_register_writes.begin(), desc_.fail_register_writes.end(),
                         address)) {
    return platform::kGenFailure;
  }
  // The failure check comes first, so listing 0xB005 as failing also blocks restarts. A restart
  // stores nothing, since PowerOn clears the registers.
  if (address == kRegRestart && value == kRestartValue) {
    // The controller goes away; what it comes back with is its power-on state.
    ++restarts_;
    PowerOn();
    return platform::kOk;
  }
  regs_[address] = value;
  // Either length register sets the one value that Strict compares block transfers against.
  if (address == kRegLength || address == kRegPageLength) block_length_ = value;
  // Loads the identification bytes high byte first (0x1340EF gives 0x13, 0x40, 0xEF) and restarts
  // the ready countdown.
  if (address == kRegSpiOpcode && value == kIdentifyOpcode) {
    id_started_ = true;
    id_reads_ = 0;
    regs_[kRegSpiId0] = static_cast<uint8_t>(desc_.jedec_id >> 16);
    regs_[kRegSpiId0 + 1] = static_cast<uint8_t>(desc_.jedec_id >> 8);
    regs_[kRegSpiId0 + 2] = static_cast<uint8_t>(desc_.jedec_id);
  }
  return platform::kOk;
}

HResult SimController::Set(uint16_t selector, const uint8_t* data, uint32_t n, bool carries_data) {
  if (!HasSelector(selector)) return platform::kNotFound;
  // A read setup succeeds before any length check, even with no data.
  if (!carries_data) return platform::kOk;  // a read setup: the reply is chosen by the last set
  // Null data counts as zero bytes, so the length checks below refuse it.
  if (data == nullptr) n = 0;
  // Sets shorter than their command are refused rather than read past their end.
  switch (selector) {
    case kSelRegister:
      if (n < 4) return platform::kGenFailure;
      if (data[0] == kCmdRegWrite) return WriteRegister(Address(data), data[3]);
      // Unknown commands in a long enough set are accepted and change nothing.
      if (data[0] == kCmdRegRead) reg_select_ = {data[0], data[1], data[2]};
      return platform::kOk;
    case kSelEepromByte:
      if (n < 4) return platform::kGenFailure;
      if (data[0] == kCmdEepromWrite) {
        if (!desc_.ignore_writes) eeprom_[Address(data) % eeprom_.size()] = data[3];
      } else if (data[0] == kCmdEepromRead) {
        byte_select_ = {data[0], data[1], data[2]};
      }
      return platform::kOk;
    case kSelPageData:
      // Strict demands exactly the length in 0x811E; shorter than 33 bytes is refused in any case.
      if (desc_.strict && n != regs_[kRegStageLength]) return platform::kGenFailure;
      if (n < kStageTransfer) return platform::kGenFailure;
      if (data[0] == kCmdStage) {
        std::copy(data + 1, data + kStageTransfer, staged_.begin());
        staged_valid_ = true;
      }
      return platform::kOk;
    default:
      return SetBlock(data, n);
  }
}

HResult SimController::SetBlock(const uint8_t* data, uint32_t n) {
  // The commit takes its address from bytes 0 and 1, not Address's bytes 1 and 2: {0x40, 0x01,
  // 0x00, 0x20} commits the page to 0x0140.
  if (staged_valid_ && n == 4 && data[2] == 0x00 && data[3] == kPageSize) {
    // The commit of a staged page carries no length write of its own: exempt from Strict.
    const uint32_t address = static_cast<uint32_t>(data[0] | (data[1] << 8));
    if (!desc_.ignore_writes) {
      for (uint32_t i = 0; i < kPageSize; ++i) {
        eeprom_[(address + i) % eeprom_.size()] = staged_[i];
      }
    }
    staged_valid_ = false;
    return platform::kOk;
  }
  if (desc_.strict && n != block_length_) return platform::kGenFailure;
  if (n < 4) return platform::kGenFailure;
  const uint8_t command = data[0];
  const uint32_t address = Address(data);
  const uint32_t count = data[3];
  const bool writes = command == kCmdEepromWrite || command == kCmdFlashWrite;
  // A write needs its count of payload bytes after the 4-byte header: count 16 needs at least 20
  // bytes.
  if (writes && n < 4 + count) return platform::kGenFailure;
  // Any other accepted block set drops a staged page, so a commit must directly follow its stage.
  staged_valid_ = false;
  // Bank 1 with address 0x0010 gives 65552; the wrap to the flash size happens at each access.
  const uint32_t flash_base = regs_[kRegBank] * kBankSize + address;
  switch (command) {
    case kCmdEepromWrite:
      if (desc_.ignore_writes) break;
      for (uint32_t i = 0; i < count; ++i) {
        eeprom_[(address + i) % eeprom_.size()] = data[4 + i];
      }
      break;
    case kCmdFlashWrite:
      if (desc_.ignore_writes) break;
      for (uint32_t i = 0; i < count; ++i) flash_[(flash_base + i) % flash_.size()] = data[4 + i];
      break;
    case kCmdEepromRead:
    case kCmdFlashRead:
      // The bank is latched with the command; the bytes are fetched when the reply is read.
      block_read_ = command == kCmdEepromRead ? BlockRead::kEeprom : BlockRead::kFlash;
      block_header_ = {data[0], data[1], data[2], data[3]};
      // The EEPROM offset is kept unwrapped here; ReadReply wraps it per byte.
      block_offset_ = command == kCmdEepromRead ? address : flash_base;
      break;
    default:  // the flash setup and commands this controller does not know change nothing
      break;
  }
  return platform::kOk;
}

uint32_t SimController::ReplyLength(uint16_t selector) const {
  switch (selector) {
    case kSelRegister:
    case kSelEepromByte:
      return 4;
    case kSelBlock:
      // Header plus the requested count: a read of 16 bytes replies with 20.
      return block_read_ == BlockRead::kNone ? 0 : 4 + block_header_[3];
    default:
      return 0;
  }
}

// Inverts the byte while its rule has reads left: with count 2 the first two deliveries come
// inverted and the third is true; -1 never runs out.
uint8_t SimController::Deliver(std::vector<FlipState>& flips, uint32_t offset, uint8_t value) {
  if (flips.empty()) return value;
  auto it = std::lower_bound(flips.begin(), flips.end(), offset,
                             [](const FlipState& s, uint32_t o) { return s.offset < o; });
  if (it == flips.end() || it->offset != offset || it->left == 0) return value;
  if (it->left > 0) --it->left;
  return static_cast<uint8_t>(~value);
}

uint8_t SimController::ReadRegisterForDelivery(uint16_t address) {
  uint8_t value = regs_[address];
  if (address != kRegSpiStatus || !id_started_) return value;
  // With id_ready_after 3, the first three status reads after an identification show the bit clear
  // and later ones set; -1 keeps it clear. The counter advances only on clear reads.
  if (desc_.id_ready_after < 0 || id_reads_ < desc_.id_ready_after) {
    ++id_reads_;
    return static_cast<uint8_t>(value & ~kSpiReadyBit);
  }
  return static_cast<uint8_t>(value | kSpiReadyBit);
}

uint32_t SimController::ReadReply(uint16_t selector, uint8_t* out, uint32_t cap) {
  const uint32_t length = ReplyLength(selector);
  // A null buffer writes nothing, but the full length is still returned.
  if (out == nullptr) cap = 0;
  const uint32_t n = std::min(cap, length);
  switch (selector) {
    case kSelRegister:
      std::copy_n(reg_select_.begin(), std::min<uint32_t>(n, 3), out);
      // The register is read, and the status countdown advanced, only when the value byte is
      // actually delivered.
      if (n == 4) {
        out[3] =
            ReadRegisterForDelivery(static_cast<uint16_t>(reg_select_[1] | (reg_select_[2] << 8)));
      }
      break;
    case kSelEepromByte:
      std::copy_n(byte_select_.begin(), std::min<uint32_t>(n, 3), out);
      if (n == 4) {
        const uint32_t at =
            static_cast<uint32_t>(byte_select_[1] | (byte_select_[2] << 8)) % eeprom_.size();
        out[3] = Deliver(eeprom_flips_, at, eeprom_[at]);
      }
      break;
    case kSelBlock: {
      if (n == 0) break;
      const bool flash = block_read_ == BlockRead::kFlash;
      std::array<uint8_t, 4> header = block_header_;
      // Only the header's count byte changes; the reply's length still follows the count that was
      // asked for.
      if (flash && desc_.flash_reply_count) header[3] = *desc_.flash_reply_count;
      std::copy_n(header.begin(), std::min<uint32_t>(n, 4), out);
      std::vector<uint8_t>& memory = flash ? flash_ : eeprom_;
      std::vector<FlipState>& flips = flash ? flash_flips_ : eeprom_flips_;
      // Each data byte written counts as one delivery for its flip rule; the 64-bit sum keeps
      // offset plus index from wrapping before the modulo.
      for (uint32_t i = 4; i < n; ++i) {
        const uint32_t at =
            static_cast<uint32_t>((uint64_t{block_offset_} + i - 4) % memory.size());
        out[i] = Deliver(flips, at, memory[at]);
      }
      break;
    }
    default:
      break;
  }
  return length;
}

std::vector<uint8_t> SimController::Reply(uint16_t selector) {
  // Sized to the full reply, so every byte is delivered and counted.
  std::vector<uint8_t> reply(ReplyLength(selector));
  ReadReply(selector, reply.data(), static_cast<uint32_t>(reply.size()));
  return reply;
}

}  // namespace camera::sim
