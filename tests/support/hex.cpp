/*
 * Converts between bytes and hex text. Every Hex overload hands its bytes to the session log's own
 * formatter, so tests compare text in exactly its form. Unhex parses such text back and throws on
 * anything malformed.
 */
#include "support/hex.h"

#include <stdexcept>
#include <string>

#include "diag/session_log.h"

namespace tsupport {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hex(const uint8_t* bytes, std::size_t count) {
  return diag::session::Hex(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}

std::string Hex(std::string_view bytes) {
  return diag::session::Hex(bytes);
}

Bytes Unhex(std::string_view hex) {
  // Text like "abc" is refused here, before the loop that reads two characters at a time.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex text: " + std::string(hex));
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Digit(hex[i]);
    const int lo = Digit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not hex: " + std::string(hex));
    // The pair "Af" gives 10 << 4 | 15, which is the byte 175.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tsupport
