// clang-format off
// windows.h first: bcrypt.h uses its types.
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "os/digest.h"

#include <algorithm>
#include <array>

namespace os {

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  std::array<unsigned char, 32> digest{};
  // The provider and hash objects rather than the one-call BCryptHash, which needs Windows 10.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return "";
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // BCryptHashData takes a 32-bit length; images are at most a few hundred KiB, but the loop
  // keeps a larger input whole.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
    ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + done), n, 0) >= 0;
    done += n;
  }
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace os
