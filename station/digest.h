// The SHA-256 of an image, as the station's summary names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace station {

// Lower-case hex of the SHA-256 of `bytes`.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace station
