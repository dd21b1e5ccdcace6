// SHA-1 (FIPS 180-4) of our own: the device's crypto library offers no SHA-1, and the
// package stream still hashes every package with it. Pure, no allocation, any byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

class Sha1 {
 public:
  Sha1() { restart(); }
  void update(const uint8_t* data, size_t size);
  // Writes the 20-byte digest to out and restarts with an empty message.
  void finish(uint8_t out[20]);

 private:
  void restart();
  void compress(const uint8_t block[64]);

  uint32_t state[5];
  uint64_t length;  // bytes taken so far
  uint8_t buffer[64];
  size_t buffered;
};

}  // namespace crypto
