// Ed25519 signature verification (RFC 8032), the installer's only EdDSA operation: the
// 132-byte signature form carries one over the package's 32-byte digest buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// True only when signature is a valid Ed25519 signature of message under key. Silent.
//
// Host builds verify with OpenSSL, the device with libsodium. The two agree on the equation
// but not on every encoding: libsodium refuses a key that is not canonical or of small order,
// and a signature whose R is of small order, where OpenSSL checks only the equation (which
// such a key or R can satisfy for any message). Both builds refuse them, so that a host and a
// device accept exactly the same files.
bool ed25519Verify(const uint8_t key[32], const uint8_t* message, size_t length,
                   const uint8_t signature[64]);

namespace detail {

// The encodings both builds refuse (above): y = p and above, and the eight points of small
// order whichever sign bit they carry.
bool canonicalPoint(const uint8_t encoding[32]);
bool smallOrderPoint(const uint8_t encoding[32]);

// The crypto library's verification: S below the group order, the key decodes, and
// [S]B - [SHA-512(R | key | message)]key encodes to R.
bool libraryEd25519Verify(const uint8_t key[32], const uint8_t* message, size_t length,
                          const uint8_t signature[64]);

}  // namespace detail
}  // namespace crypto
