/*
 * Hashes a message with SHA-1 incrementally: update fills buffer and hands each complete 64-byte
 * block to compress, keeping fewer than 64 bytes pending between calls. finish feeds the padding
 * and bit length through update as well, reads the state out big-endian and restarts, so one
 * object can hash messages one after another.
 */
#include "crypto/sha1.h"

#include <cstring>

namespace crypto {
namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Sha1::restart() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  state[4] = 0xc3d2e1f0;
  length = 0;
  buffered = 0;
}

void Sha1::compress(const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
           (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void Sha1::update(const uint8_t* data, size_t size) {
  length += size;
  if (buffered) {
    // Tops up a partly filled buffer first; whole blocks are then hashed straight from data
    // without copying.
    size_t take = size < 64 - buffered ? size : 64 - buffered;
    std::memcpy(buffer + buffered, data, take);
    buffered += take;
    data += take;
    size -= take;
    if (buffered < 64) return;
    compress(buffer);
    buffered = 0;
  }
  for (; size >= 64; data += 64, size -= 64) compress(data);
  if (size) std::memcpy(buffer, data, size);
  buffered = size;
}

void Sha1::finish(uint8_t out[20]) {
  // Taken before the padding goes through update, which adds the padding to length as well.
  const uint64_t bits = length * 8;
  // The padding: 0x80, zeros up to 56 bytes modulo 64, then the length in bits, big-endian.
  uint8_t tail[72] = {0x80};
  // With 55 bytes pending, padding is 1 and the 9 added bytes complete the block; with 56, padding
  // is 64 and the 72 added bytes spill into a second block, which is what tail is sized for.
  size_t padding = (buffered < 56 ? 56 : 120) - buffered;
  for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  update(tail, padding + 8);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  restart();
}

}  // namespace crypto
