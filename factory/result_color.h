// The result box's text colour, shared by the page (paints) and the jobs (set it).
#pragma once

#include <atomic>
#include <cstdint>

namespace factory {

// A colour as the platform keeps it: 0x00BBGGRR.
using ColorRef = uint32_t;
constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) |
         (static_cast<ColorRef>(b) << 16);
}
inline constexpr ColorRef kResultRed = Rgb(255, 0, 0);
inline constexpr ColorRef kResultGreen = Rgb(1, 175, 1);

extern std::atomic<ColorRef> ResultColor;
// Back to its start value, 0 (tests).
void ResetResultColor();

}  // namespace factory
