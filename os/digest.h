// The SHA-256 of an image, as the station's summary names it: from the system's own
// cryptography, OpenSSL on Linux and CNG on Windows (Debian has no OpenSSL for the cross build).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Lower-case hex of the SHA-256 of `bytes`.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace os
