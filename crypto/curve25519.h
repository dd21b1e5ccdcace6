// Curve25519 joint scalar multiplication for the legacy signature check: x(v*P^ + h*G),
// with both points' signs fixed by the even-y rule. Pure, no allocation, no timing protection
// (it only ever sees public data).
#pragma once

#include <cstdint>

namespace crypto {

// out = x(v*P^ + h*G), fully reduced, 32 bytes little-endian. v and h are 256-bit little-endian
// integers used whole (no clamping); P^ is the point with x = P (all 256 bits, taken mod 2^255-19)
// and even y; G is the point with x = 9 and even y. The neutral element gives 32 zero bytes.
// When P is not the x-coordinate of a curve point, out is all zero.
void jointMul25519(uint8_t out[32], const uint8_t v[32], const uint8_t h[32], const uint8_t P[32]);

// As jointMul25519, and tells whether P is the x-coordinate of a point on the curve (not on
// its twist); the signature check refuses to trust a key that is not.
bool jointMul25519Checked(uint8_t out[32], const uint8_t v[32], const uint8_t h[32],
                          const uint8_t P[32]);

}  // namespace crypto
