// Ed25519 signature verification (RFC 8032), the installer's only EdDSA operation: the
// 132-byte signature form carries one over the package's 32-byte digest buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// True only when signature is a valid Ed25519 signature of message under key. Silent.
bool ed25519Verify(const uint8_t key[32], const uint8_t* message, size_t length,
                   const uint8_t signature[64]);

}  // namespace crypto
