// Bytes as text and back, in the form the session log writes them: lower case, no separators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsupport {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* bytes, std::size_t count);
std::string Hex(const Bytes& bytes);
std::string Hex(std::string_view bytes);
template <std::size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  return Hex(bytes.data(), N);
}

// The bytes of hex text (pairs of digits, either case); a test handing in anything else is
// told so by an exception rather than getting bytes nobody wrote.
Bytes Unhex(std::string_view hex);

}  // namespace tsupport
