// Field arithmetic mod 2^255 - 19 in five unsigned 51-bit limbs, for processors with a
// 64x64->128-bit product (several times faster there than ten limbs). Gives results identical
// to field25519_10limb.h. Included by curve25519.cpp only.
#pragma once

#include <cstdint>
#include <cstring>

namespace crypto::field25519 {

using u128 = unsigned __int128;

constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

// Limbs are unsigned, so subtraction adds 4p first. A carried element (the result of feMul,
// feSq, feFromBytes) has limbs below 2^51 + 2^18; sums of a few stay far below the 2^54 that
// feMul's 128-bit accumulators allow. A subtrahend must stay below 4p limb by limb: a sum of
// at most three carried elements, or 4p minus one.
struct Fe {
  uint64_t limb[5];
};

inline void feZero(Fe& h) { std::memset(h.limb, 0, sizeof h.limb); }

inline void feSmall(Fe& h, uint32_t value) {
  feZero(h);
  h.limb[0] = value;
}

inline void feOne(Fe& h) { feSmall(h, 1); }

// Reads 256 bits little-endian; bit 255 counts as 2^255 = 19 mod p.
inline void feFromBytes(Fe& h, const uint8_t s[32]) {
  uint64_t word[4];
  for (int w = 0; w < 4; ++w) {
    word[w] = 0;
    for (int b = 7; b >= 0; --b) word[w] = (word[w] << 8) | s[8 * w + b];
  }
  h.limb[0] = word[0] & kMask51;
  h.limb[1] = ((word[0] >> 51) | (word[1] << 13)) & kMask51;
  h.limb[2] = ((word[1] >> 38) | (word[2] << 26)) & kMask51;
  h.limb[3] = ((word[2] >> 25) | (word[3] << 39)) & kMask51;
  h.limb[4] = (word[3] >> 12) & kMask51;
  h.limb[0] += 19 * (word[3] >> 63);
}

inline void carryOnce(uint64_t t[5]) {
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    t[i] &= kMask51;
  }
  t[0] += 19 * (t[4] >> 51);
  t[4] &= kMask51;
}

// Writes the unique representative in 0..p-1, 32 bytes little-endian.
inline void feToBytes(uint8_t s[32], const Fe& f) {
  uint64_t t[5];
  std::memcpy(t, f.limb, sizeof t);
  carryOnce(t);
  carryOnce(t);  // now every limb is below 2^51 and the value below 2^255
  // q = 1 exactly when the value is at least p, i.e. when value + 19 reaches 2^255.
  uint64_t q = (t[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (t[i] + q) >> 51;
  t[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    t[i] &= kMask51;
  }
  t[4] &= kMask51;  // drops the 2^255 that the +19q produced

  uint64_t word[4] = {t[0] | (t[1] << 51), (t[1] >> 13) | (t[2] << 38), (t[2] >> 26) | (t[3] << 25),
                      (t[3] >> 39) | (t[4] << 12)};
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 8; ++b) s[8 * w + b] = static_cast<uint8_t>(word[w] >> (8 * b));
  }
}

inline void feAdd(Fe& h, const Fe& f, const Fe& g) {
  for (int i = 0; i < 5; ++i) h.limb[i] = f.limb[i] + g.limb[i];
}

// 4p, limb by limb.
constexpr uint64_t kFourP0 = 4 * (kMask51 - 18);
constexpr uint64_t kFourPi = 4 * kMask51;

inline void feSub(Fe& h, const Fe& f, const Fe& g) {
  h.limb[0] = f.limb[0] + kFourP0 - g.limb[0];
  for (int i = 1; i < 5; ++i) h.limb[i] = f.limb[i] + kFourPi - g.limb[i];
}

inline void feNeg(Fe& h, const Fe& f) {
  h.limb[0] = kFourP0 - f.limb[0];
  for (int i = 1; i < 5; ++i) h.limb[i] = kFourPi - f.limb[i];
}

inline void carryWide(Fe& h, u128 t[5]) {
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    t[i] &= kMask51;
  }
  u128 top = t[4] >> 51;
  t[4] &= kMask51;
  t[0] += top * 19;
  t[1] += t[0] >> 51;
  t[0] &= kMask51;
  for (int i = 0; i < 5; ++i) h.limb[i] = static_cast<uint64_t>(t[i]);
}

inline void feMul(Fe& h, const Fe& f, const Fe& g) {
  const uint64_t* a = f.limb;
  const uint64_t* b = g.limb;
  uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
  u128 t[5];
  t[0] = (u128)a[0] * b[0] + (u128)a[1] * b4 + (u128)a[2] * b3 + (u128)a[3] * b2 + (u128)a[4] * b1;
  t[1] = (u128)a[0] * b[1] + (u128)a[1] * b[0] + (u128)a[2] * b4 + (u128)a[3] * b3 + (u128)a[4] * b2;
  t[2] = (u128)a[0] * b[2] + (u128)a[1] * b[1] + (u128)a[2] * b[0] + (u128)a[3] * b4 + (u128)a[4] * b3;
  t[3] = (u128)a[0] * b[3] + (u128)a[1] * b[2] + (u128)a[2] * b[1] + (u128)a[3] * b[0] + (u128)a[4] * b4;
  t[4] = (u128)a[0] * b[4] + (u128)a[1] * b[3] + (u128)a[2] * b[2] + (u128)a[3] * b[1] + (u128)a[4] * b[0];
  carryWide(h, t);
}

inline void feSq(Fe& h, const Fe& f) {
  const uint64_t* a = f.limb;
  uint64_t d0 = 2 * a[0], d1 = 2 * a[1];
  uint64_t a3x19 = 19 * a[3], a4x19 = 19 * a[4];
  u128 t[5];
  t[0] = (u128)a[0] * a[0] + (u128)d1 * a4x19 + (u128)(2 * a[2]) * a3x19;
  t[1] = (u128)d0 * a[1] + (u128)(2 * a[2]) * a4x19 + (u128)a[3] * a3x19;
  t[2] = (u128)d0 * a[2] + (u128)a[1] * a[1] + (u128)(2 * a[3]) * a4x19;
  t[3] = (u128)d0 * a[3] + (u128)d1 * a[2] + (u128)a[4] * a4x19;
  t[4] = (u128)d0 * a[4] + (u128)d1 * a[3] + (u128)a[2] * a[2];
  carryWide(h, t);
}

}  // namespace crypto::field25519
