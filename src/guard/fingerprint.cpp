/*
 * Hashes the value in one call and spells out the start of the digest.
 */
#include "guard/fingerprint.hpp"

#include <openssl/sha.h>

namespace keelgard::guard {

std::string fingerprint(std::string_view value) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Four bytes give eight digits, high half first: 0x3f becomes "3f".
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace keelgard::guard
