// Signing primitives for pkgtool and the tests (the installer itself never signs): random
// bytes, Ed25519 keys and signatures, and the legacy scheme's keys and signatures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Fills out from the system's random generator. Silent; false on failure.
bool randomBytes(uint8_t* out, size_t size);

// The Ed25519 public key of a 32-byte private key (seed). Silent; false on failure.
bool ed25519PublicKey(uint8_t publicKey[32], const uint8_t seed[32]);

// Ed25519 signature of message. Silent; false on failure.
bool ed25519Sign(uint8_t signature[64], const uint8_t seed[32], const uint8_t* message, size_t length);

// The legacy public key of the scalar a: x(a*G), little-endian. False when a is a multiple
// of the group order (no usable key).
bool legacyPublicKey(uint8_t publicKey[32], const uint8_t a[32]);

// The 68-byte legacy signature of the digest buffer: bytes 0..19 zero, 20..35 c, 36..67 v.
// The secret nonce is derived from a and the digest, so signing is deterministic. False when
// a is no usable key or the result does not verify (never expected).
bool legacySign(uint8_t signature[68], const uint8_t digest[32], const uint8_t a[32]);

}  // namespace crypto
