// The legacy signature check.
#include "crypto/legacySignature.h"

#include "crypto/altSha256.h"
#include "crypto/curve25519.h"

namespace crypto {

void legacyChallenge(uint8_t k[32], const uint8_t digest[32], const uint8_t c[16]) {
  // Only the first 20 digest bytes are hashed, so bytes 20..31 of the buffer never change k.
  altSha256(k, digest, 20);
  for (int i = 0; i < 16; ++i) k[8 + i] ^= c[i];
  k[31] = (k[31] & 0x7F) | 0x40;
  k[0] &= 0xF8;
}

bool verifyLegacySignature(const uint8_t digest[32], const uint8_t signature[kLegacySignatureSize],
                           const uint8_t publicKey[32]) {
  const uint8_t* c = signature + 20;
  const uint8_t* v = signature + 36;
  uint8_t k[32], y[32], t[32];
  legacyChallenge(k, digest, c);
  // A failed joint multiplication refuses the signature outright, before any hash is compared.
  if (!jointMul25519Checked(y, v, k, publicKey)) return false;
  altSha256(t, y, 32);
  uint8_t difference = 0;
  // Collects the differences of all 16 bytes with no early exit; only the first 16 of the 32 hash
  // bytes count.
  for (int i = 0; i < 16; ++i) difference |= t[i] ^ c[i];
  return difference == 0;
}

}  // namespace crypto
