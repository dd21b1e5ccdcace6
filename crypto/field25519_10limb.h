// Field arithmetic mod 2^255 - 19 in ten 32-bit limbs (radix 2^25.5), for processors without a
// 64x64->128-bit product: products go through 64-bit intermediates. Included by curve25519.cpp only.
#pragma once

#include <cstdint>
#include <cstring>

namespace crypto::field25519 {

// Field elements mod p = 2^255 - 19 as ten signed limbs of alternately 26 and 25 bits
// (radix 2^25.5): limb i holds bits offset(i) .. offset(i) + width(i) - 1.
struct Fe {
  int32_t limb[10];
};

constexpr int width(int i) { return i % 2 == 0 ? 26 : 25; }

// Carries the wide limbs of a product or sum down to the narrow form; the top carry wraps
// around times 19 since 2^255 = 19 mod p. Rounded carries keep every limb signed and small.
inline void carryWide(Fe& out, int64_t t[10]) {
  auto carry = [&](int i) {
    int w = width(i);
    int64_t c = (t[i] + (int64_t{1} << (w - 1))) >> w;
    t[i] -= c * (int64_t{1} << w);
    if (i == 9) t[0] += c * 19; else t[i + 1] += c;
  };
  carry(0); carry(4);
  carry(1); carry(5);
  carry(2); carry(6);
  carry(3); carry(7);
  carry(4); carry(8);
  carry(9);
  carry(0);
  for (int i = 0; i < 10; ++i) out.limb[i] = static_cast<int32_t>(t[i]);
}

inline void feZero(Fe& h) { std::memset(h.limb, 0, sizeof h.limb); }
inline void feSmall(Fe& h, uint32_t value) {
  feZero(h);
  h.limb[0] = static_cast<int32_t>(value & ((1 << 26) - 1));
  h.limb[1] = static_cast<int32_t>(value >> 26);
}
inline void feOne(Fe& h) { feSmall(h, 1); }

// Reads 256 bits little-endian; bit 255 counts as 2^255 = 19 mod p.
inline void feFromBytes(Fe& h, const uint8_t s[32]) {
  int64_t t[10];
  int offset = 0;
  for (int i = 0; i < 10; ++i) {
    int64_t value = 0;
    for (int bit = 0; bit < width(i); ++bit) {
      int position = offset + bit;
      value |= int64_t{(s[position / 8] >> (position % 8)) & 1} << bit;
    }
    t[i] = value;
    offset += width(i);
  }
  t[0] += 19 * ((s[31] >> 7) & 1);
  carryWide(h, t);
}

// Writes the unique representative in 0..p-1, 32 bytes little-endian.
inline void feToBytes(uint8_t s[32], const Fe& f) {
  int64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = f.limb[i];
  // Sums and differences come here uncarried; the reduction below wants small limbs.
  Fe carried;
  carryWide(carried, t);
  for (int i = 0; i < 10; ++i) t[i] = carried.limb[i];
  // q = 1 exactly when the value (already below 2p) is at least p: that is when value + 19
  // reaches 2^255.
  int64_t q = (19 * t[9] + (int64_t{1} << 24)) >> 25;
  for (int i = 0; i < 10; ++i) q = (t[i] + q) >> width(i);
  t[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    int64_t c = t[i] >> width(i);
    t[i + 1] += c;
    t[i] -= c * (int64_t{1} << width(i));
  }
  t[9] &= (int64_t{1} << 25) - 1;  // drops the 2^255 that the +19q produced

  uint64_t accumulator = 0;
  int bits = 0, k = 0;
  for (int i = 0; i < 10; ++i) {
    accumulator |= static_cast<uint64_t>(t[i]) << bits;
    bits += width(i);
    while (bits >= 8) {
      s[k++] = static_cast<uint8_t>(accumulator);
      accumulator >>= 8;
      bits -= 8;
    }
  }
  s[k] = static_cast<uint8_t>(accumulator);  // the last 7 bits
}

inline void feAdd(Fe& h, const Fe& f, const Fe& g) {
  for (int i = 0; i < 10; ++i) h.limb[i] = f.limb[i] + g.limb[i];
}

inline void feSub(Fe& h, const Fe& f, const Fe& g) {
  for (int i = 0; i < 10; ++i) h.limb[i] = f.limb[i] - g.limb[i];
}

inline void feNeg(Fe& h, const Fe& f) {
  for (int i = 0; i < 10; ++i) h.limb[i] = -f.limb[i];
}

// Inputs may be sums or differences of up to four carried elements (limbs below 2^27):
// each of the ten terms of a wide limb stays below 38 * 2^54, so the sum fits in 63 bits.
inline void feMul(Fe& h, const Fe& f, const Fe& g) {
  int64_t t[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      // Two odd limbs sit half a bit higher than their index sum: their product counts twice.
      int64_t factor = (i & j & 1) ? 2 : 1;
      int k = i + j;
      if (k >= 10) {
        k -= 10;
        factor *= 19;
      }
      t[k] += int64_t{f.limb[i]} * (g.limb[j] * factor);
    }
  }
  carryWide(h, t);
}

inline void feSq(Fe& h, const Fe& f) {
  int64_t t[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      int64_t factor = (i == j ? 1 : 2) * ((i & j & 1) ? 2 : 1);
      int k = i + j;
      if (k >= 10) {
        k -= 10;
        factor *= 19;
      }
      t[k] += int64_t{f.limb[i]} * (f.limb[j] * factor);
    }
  }
  carryWide(h, t);
}

}  // namespace crypto::field25519
