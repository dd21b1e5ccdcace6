// The one-block SHA-256 variant of the legacy signature scheme: SHA-256's structure with
// round constants and initial value of its own. Pure, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Hashes length bytes (0..55, one block) of message into out[32]. The callers pass 20 or 32.
void altSha256(uint8_t out[32], const uint8_t* message, size_t length);

namespace detail {

// The variant's tables: first 32 bits of the fractional parts of the cube roots of the
// 65th..128th primes, and of the square roots of the 9th..16th primes. On every signature; never change.
extern const uint32_t altRoundConstants[64];
extern const uint32_t altInitialValue[8];

// The one-block SHA-256 computation over caller-supplied tables; altSha256 is this with the
// tables above, and standard SHA-256 (for messages of 0..55 bytes) with the standard tables.
void oneBlockSha256(uint8_t out[32], const uint8_t* message, size_t length,
                    const uint32_t roundConstants[64], const uint32_t initialValue[8]);

}  // namespace detail
}  // namespace crypto
