// The legacy signature check: a Schnorr-style signature over the package digest, built from
// altSha256 and jointMul25519. Pure and silent.
#pragma once

#include <cstdint>

namespace crypto {

constexpr int kLegacySignatureSize = 68;

// Layout of the 68 bytes: 0..19 unused, 20..35 the check value c, 36..67 the scalar v
// (256-bit little-endian). True only when altSha256(x(v*P^ + k*G)) begins with c, where k is
// altSha256(digest[0..19]) with c folded into bytes 8..23 and clamped. False as well when
// publicKey is not a point of the curve.
bool verifyLegacySignature(const uint8_t digest[32], const uint8_t signature[kLegacySignatureSize],
                           const uint8_t publicKey[32]);

// k of the check above, shared with the signer: altSha256 of the first 20 digest bytes, c
// XORed into bytes 8..23, then clamped (bit 255 clear, bit 254 set, bits 0..2 clear).
void legacyChallenge(uint8_t k[32], const uint8_t digest[32], const uint8_t c[16]);

}  // namespace crypto
