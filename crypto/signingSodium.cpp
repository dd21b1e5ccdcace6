// Random bytes, Ed25519 keys and signatures, SHA-512 and the arithmetic modulo the group order
// through libsodium (the device).
#include <sodium.h>

#include <cstring>

#include "crypto/groupOrder.h"
#include "crypto/signing.h"

namespace crypto {
namespace {

// libsodium's random generator is set up by sodium_init; it may be called any number of times.
bool ready() { return sodium_init() >= 0; }

}  // namespace

// Zero-pads to the 64 bytes that crypto_core_ed25519_scalar_reduce reads, so a shorter input
// reduces as the same little-endian number; more than 64 bytes is refused.
bool detail::reduceModOrder(uint8_t out[32], const uint8_t* in, size_t size) {
  if (size > 64) return false;
  uint8_t wide[64] = {};
  std::memcpy(wide, in, size);
  crypto_core_ed25519_scalar_reduce(out, wide);
  return true;
}

bool detail::subtractModOrder(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
  // The libsodium scalar subtraction and multiplication return nothing, so these two always return
  // true.
  crypto_core_ed25519_scalar_sub(out, a, b);
  return true;
}

bool detail::multiplyModOrder(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
  crypto_core_ed25519_scalar_mul(out, a, b);
  return true;
}

bool detail::invertModOrder(uint8_t out[32], const uint8_t a[32]) {
  // libsodium's inversion returns nonzero for a = 0, which comes back as false.
  return crypto_core_ed25519_scalar_invert(out, a) == 0;
}

bool detail::sha512(uint8_t out[64], const Bytes* pieces, size_t count) {
  // Pieces are hashed back to back with nothing between them, so only their concatenation decides
  // the digest.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (size_t i = 0; i < count; ++i) {
    crypto_hash_sha512_update(&state, static_cast<const unsigned char*>(pieces[i].data), pieces[i].size);
  }
  return crypto_hash_sha512_final(&state, out) == 0;
}

bool randomBytes(uint8_t* out, size_t size) {
  // randombytes_buf reports nothing, so sodium_init is the only failure seen here.
  if (!ready()) return false;
  randombytes_buf(out, size);
  return true;
}

bool ed25519PublicKey(uint8_t publicKey[32], const uint8_t seed[32]) {
  uint8_t secretKey[crypto_sign_ed25519_SECRETKEYBYTES];
  bool made = crypto_sign_ed25519_seed_keypair(publicKey, secretKey, seed) == 0;
  // The expanded secret key is wiped whether or not derivation succeeded.
  sodium_memzero(secretKey, sizeof secretKey);
  return made;
}

bool ed25519Sign(uint8_t signature[64], const uint8_t seed[32], const uint8_t* message, size_t length) {
  uint8_t publicKey[32], secretKey[crypto_sign_ed25519_SECRETKEYBYTES];
  bool made = crypto_sign_ed25519_seed_keypair(publicKey, secretKey, seed) == 0 &&
              crypto_sign_ed25519_detached(signature, nullptr, message, length, secretKey) == 0;
  // The && skips signing when derivation fails; either way the secret key is wiped before
  // returning.
  sodium_memzero(secretKey, sizeof secretKey);
  return made;
}

}  // namespace crypto
