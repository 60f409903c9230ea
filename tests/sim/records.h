// Property records as a host builds them, written out here so the simulated camera is tested
// against the wire layouts themselves rather than against another module's builders.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim_test {

// Builds the raw little-endian property records a host hands to KsProperty, so tests can assemble
// the 32-byte node form and the 96-byte tunnel form field by field. Put32 and Get32 fix the byte
// order, and Bytes and Page make payloads. kGet and kSet are ORed, with or without kTopology, into
// a record's flags word.
inline constexpr uint32_t kGet = 0x00000001;
inline constexpr uint32_t kSet = 0x00000002;
inline constexpr uint32_t kTopology = 0x10000000;

// {3C6E1F52-7A0D-4B89-9E14-D25B07A8C6F3} and {8F4D2A67-1C3B-4E5A-B7D0-6E29C4F1A853} as stored.
inline constexpr std::array<uint8_t, 16> kXuSetBytes = {
    0x52, 0x1F, 0x6E, 0x3C, 0x0D, 0x7A, 0x89, 0x4B, 0x9E, 0x14, 0xD2, 0x5B, 0x07, 0xA8, 0xC6, 0xF3};
inline constexpr std::array<uint8_t, 16> kTunnelSetBytes = {
    0x67, 0x2A, 0x4D, 0x8F, 0x3B, 0x1C, 0x5A, 0x4E, 0xB7, 0xD0, 0x6E, 0x29, 0xC4, 0xF1, 0xA8, 0x53};

// Stores v low byte first: 0x00008103 becomes 03 81 00 00.
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Layout: property set in bytes 0-15, id at 16, flags at 20, the node number at 24 (so -1 is
// stored as FF FF FF FF), and bytes 28-31 left zero.
inline std::array<uint8_t, 32> Node(uint32_t id, uint32_t flags, int32_t node,
                                    const std::array<uint8_t, 16>& set = kXuSetBytes) {
  std::array<uint8_t, 32> r{};
  std::copy(set.begin(), set.end(), r.begin());
  Put32(&r[16], id);
  Put32(&r[20], flags);
  Put32(&r[24], static_cast<uint32_t>(node));
  return r;
}

// Layout: property set in bytes 0-15, id at 16 (7 unless given), flags at 20, direction and
// selector as little-endian 16-bit values at 24 and 26, the length field at 28, and the payload
// from byte 32; bytes the payload does not reach stay zero.
inline std::array<uint8_t, 96> Tunnel(uint32_t flags, uint16_t direction, uint16_t selector,
                                      uint32_t length, const std::vector<uint8_t>& payload = {},
                                      const std::array<uint8_t, 16>& set = kTunnelSetBytes,
                                      uint32_t id = 7) {
  std::array<uint8_t, 96> r{};
  std::copy(set.begin(), set.end(), r.begin());
  Put32(&r[16], id);
  Put32(&r[20], flags);
  r[24] = static_cast<uint8_t>(direction);
  r[25] = static_cast<uint8_t>(direction >> 8);
  r[26] = static_cast<uint8_t>(selector);
  r[27] = static_cast<uint8_t>(selector >> 8);
  Put32(&r[28], length);
  std::copy(payload.begin(), payload.end(), r.begin() + 32);
  return r;
}

// Keeps only the low 8 bits of each value, so callers can pass expressions such as address >> 8 or
// i & 0xFF without casts.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A 32-byte page 0x00, 0x01, ... plus `base`.
inline std::vector<uint8_t> Page(uint8_t base) {
  std::vector<uint8_t> p(32);
  // The sum wraps at 256: base 0xF0 gives 0xF0 through 0xFF, then 0x00 through 0x0F.
  for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(base + i);
  return p;
}

}  // namespace sim_test
