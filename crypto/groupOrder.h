// What the legacy signer takes from the crypto library: arithmetic modulo the order l of the
// base point's group, on 32-byte little-endian numbers, and SHA-512. Signing only (pkgtool and
// the tests); the installer never links it. Each returns false on a failure of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto::detail {

// out = the size bytes of in (at most 64), read as a little-endian number, mod l.
bool reduceModOrder(uint8_t out[32], const uint8_t* in, size_t size);
// out = a - b, a * b, 1 / a mod l, of numbers below l; invertModOrder fails for a = 0.
bool subtractModOrder(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]);
bool multiplyModOrder(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]);
bool invertModOrder(uint8_t out[32], const uint8_t a[32]);

struct Bytes {
  const void* data;
  size_t size;
};
// SHA-512 of the pieces one after another.
bool sha512(uint8_t out[64], const Bytes* pieces, size_t count);

}  // namespace crypto::detail
