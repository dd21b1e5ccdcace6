// One-block SHA-256 compression with the legacy scheme's own tables.
#include "crypto/altSha256.h"

#include <cstring>

namespace crypto {
namespace detail {

// One word per round, read as roundConstants[i] in round i of the compression loop; changing any
// word changes every digest.
const uint32_t altRoundConstants[64] = {
    0xca273ece, 0xd186b8c7, 0xeada7dd6, 0xf57d4f7f, 0x06f067aa, 0x0a637dc5, 0x113f9804, 0x1b710b35,
    0x28db77f5, 0x32caab7b, 0x3c9ebe0a, 0x431d67c4, 0x4cc5d4be, 0x597f299c, 0x5fcb6fab, 0x6c44198c,
    0x7ba0ea2d, 0x7eabf2d0, 0x8dbe8d03, 0x90bb1721, 0x99a2ad45, 0x9f86e289, 0xa84c4472, 0xb3df34fc,
    0xb99bb8d7, 0xbc76cbab, 0xc226a69a, 0xd304f19a, 0xde1be20a, 0xe39bb437, 0xee84927c, 0xf3edd277,
    0xfbfdfe53, 0x0bee2c7a, 0x0e90181c, 0x25f57204, 0x2da45582, 0x3a52c34c, 0x41dc0172, 0x495796fc,
    0x4bd31fc6, 0x533cde21, 0x5f7abfe3, 0x66c206b3, 0x6dfcc6bc, 0x7062f20f, 0x778d5127, 0x7eaba3cc,
    0x8363eccc, 0x85be1c25, 0x93c04028, 0x9f4a205f, 0xa1953565, 0xa627bb0f, 0xacfa8089, 0xb3c29b23,
    0xb602f6fa, 0xc36cee0a, 0xc7dc81ee, 0xce7b8471, 0xd740288c, 0xe21dba7a, 0xeabbff66, 0xf56a9e60,
};

// Seeds the working words a..h and is added again to the final state, so it enters each output
// word twice.
const uint32_t altInitialValue[8] = {
    0xcbbb9d5d, 0x629a292a, 0x9159015a, 0x152fecd8, 0x67332667, 0x8eb44a87, 0xdb0c2e0d, 0x47b5481d,
};

namespace {

// Every call here passes n between 2 and 25, so neither shift reaches 32.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void oneBlockSha256(uint8_t out[32], const uint8_t* message, size_t length,
                    const uint32_t roundConstants[64], const uint32_t initialValue[8]) {
  // 55 bytes plus the 0x80 marker fill 56 bytes, leaving 8 for the bit length. Bytes past 55 are
  // ignored.
  if (length > 55) length = 55;  // one block only; callers never pass more

  // The padded block is SHA-256's own for these lengths: offsets 56..59 of the length stay zero.
  uint8_t block[64] = {};
  if (length) std::memcpy(block, message, length);
  block[length] = 0x80;
  // For 20 bytes, block[20] is 0x80 and bits is 160, so block[62] is 0 and block[63] is 0xA0. At
  // most 440 bits, so block[60] and block[61] stay 0.
  uint32_t bits = static_cast<uint32_t>(length * 8);
  block[60] = static_cast<uint8_t>(bits >> 24);
  block[61] = static_cast<uint8_t>(bits >> 16);
  block[62] = static_cast<uint8_t>(bits >> 8);
  block[63] = static_cast<uint8_t>(bits);

  uint32_t w[64];
  // Big-endian words: block bytes 0..3 make w[0].
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
           (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
  }
  // Extends the 16 words to 64. Each new word mixes four earlier ones, so every message byte
  // reaches the later rounds.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }

  uint32_t a = initialValue[0], b = initialValue[1], c = initialValue[2], d = initialValue[3];
  uint32_t e = initialValue[4], f = initialValue[5], g = initialValue[6], h = initialValue[7];
  for (int i = 0; i < 64; ++i) {
    // ((f ^ g) & e) ^ g takes f's bit where e has a 1 and g's elsewhere. The expression in t2
    // gives the bitwise majority of a, b and c.
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (((f ^ g) & e) ^ g) +
                  roundConstants[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + (((a | b) & c) | (a & b));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }

  // Each final state word is added to its initial word, and the sum is written big-endian.
  const uint32_t state[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) {
    uint32_t word = initialValue[i] + state[i];
    out[4 * i] = static_cast<uint8_t>(word >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(word >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(word >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(word);
  }
}

}  // namespace detail

void altSha256(uint8_t out[32], const uint8_t* message, size_t length) {
  // The legacy tables go through the same one-block path, so the 55-byte cap holds here as well.
  detail::oneBlockSha256(out, message, length, detail::altRoundConstants, detail::altInitialValue);
}

}  // namespace crypto
