// Ed25519 verification through libsodium (the device).
#include <sodium.h>

#include "crypto/ed25519.h"

namespace crypto {

bool detail::libraryEd25519Verify(const uint8_t key[32], const uint8_t* message, size_t length,
                                  const uint8_t signature[64]) {
  return crypto_sign_ed25519_verify_detached(signature, message, length, key) == 0;
}

}  // namespace crypto
