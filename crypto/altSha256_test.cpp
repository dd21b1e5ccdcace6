// altSha256: its structure against SHA-256 and its tables against their derivation.
#include "crypto/altSha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/digest.h"

namespace crypto {
namespace {

std::vector<uint32_t> firstPrimes(size_t count) {
  std::vector<uint32_t> primes;
  for (uint32_t n = 2; primes.size() < count; ++n) {
    bool isPrime = true;
    for (uint32_t p : primes) {
      if (p * p > n) break;
      if (n % p == 0) isPrime = false;
    }
    if (isPrime) primes.push_back(n);
  }
  return primes;
}

// Exact unsigned 128-bit values from 64-bit halves: 32-bit targets have no native type.
struct U128 {
  uint64_t high = 0, low = 0;
};

bool operator<=(const U128& a, const U128& b) { return a.high != b.high ? a.high < b.high : a.low <= b.low; }

// a * b, exactly.
U128 multiply(uint64_t a, uint64_t b) {
  uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  uint64_t low = a0 * b0, middle1 = a1 * b0, middle2 = a0 * b1, high = a1 * b1;
  uint64_t carry = ((low >> 32) + (middle1 & 0xFFFFFFFF) + (middle2 & 0xFFFFFFFF)) >> 32;
  return {high + (middle1 >> 32) + (middle2 >> 32) + carry, low + (middle1 << 32) + (middle2 << 32)};
}

// a * b where the product is known to stay below 2^128.
U128 multiply(const U128& a, uint64_t b) {
  U128 product = multiply(a.low, b);
  product.high += a.high * b;
  return product;
}

// Largest r below 2^40 with r^degree <= n, by binary search over exact 128-bit integers.
uint64_t integerRoot(const U128& n, int degree) {
  uint64_t low = 0, high = uint64_t{1} << 40;
  while (high - low > 1) {
    uint64_t middle = (low + high) / 2;
    U128 power{0, middle};
    bool over = false;
    for (int i = 1; i < degree && !over; ++i) {
      if (power.high >= (uint64_t{1} << 24)) over = true;  // the next product could pass 2^128
      else power = multiply(power, middle);
    }
    if (!over && power <= n) low = middle;
    else high = middle;
  }
  return low;
}

// The first 32 fractional bits of the cube root (or square root) of p: the integer root of
// p * 2^96 (or p * 2^64), truncated to its low 32 bits.
uint32_t cubeRootFraction(uint32_t p) { return static_cast<uint32_t>(integerRoot(U128{uint64_t{p} << 32, 0}, 3)); }
uint32_t squareRootFraction(uint32_t p) { return static_cast<uint32_t>(integerRoot(U128{p, 0}, 2)); }

struct Tables {
  uint32_t roundConstants[64];
  uint32_t initialValue[8];
};

// firstRound: index of the prime of round constant 0; firstWord: index of initial word 0.
Tables deriveTables(size_t firstRound, size_t firstWord) {
  std::vector<uint32_t> primes = firstPrimes(128);
  Tables t;
  for (size_t i = 0; i < 64; ++i) t.roundConstants[i] = cubeRootFraction(primes[firstRound + i]);
  for (size_t j = 0; j < 8; ++j) t.initialValue[j] = squareRootFraction(primes[firstWord + j]);
  return t;
}

TEST(AltSha256Test, WithStandardTablesItIsSha256ForEveryOneBlockLength) {
  Tables standard = deriveTables(0, 0);
  ASSERT_EQ(standard.roundConstants[0], 0x428a2f98u);  // the derivation itself is sound
  ASSERT_EQ(standard.initialValue[0], 0x6a09e667u);

  std::mt19937 random(7);
  for (size_t length = 0; length <= 55; ++length) {
    SCOPED_TRACE(length);
    uint8_t message[55];
    for (auto& b : message) b = static_cast<uint8_t>(random());
    uint8_t expected[32], actual[32];
    sha256(message, length, expected);
    detail::oneBlockSha256(actual, message, length, standard.roundConstants, standard.initialValue);
    EXPECT_EQ(0, std::memcmp(expected, actual, 32));
  }
}

TEST(AltSha256Test, TablesAreTheRootsOfTheLaterPrimes) {
  Tables alt = deriveTables(64, 8);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(alt.roundConstants[i], detail::altRoundConstants[i]) << i;
  for (size_t j = 0; j < 8; ++j) EXPECT_EQ(alt.initialValue[j], detail::altInitialValue[j]) << j;
  EXPECT_EQ(detail::altRoundConstants[0], 0xca273eceu);
  EXPECT_EQ(detail::altRoundConstants[63], 0xf56a9e60u);
}

TEST(AltSha256Test, UsesItsOwnTablesAndEveryMessageByte) {
  uint8_t message[32] = {}, plain[32], alt[32], changed[32];
  sha256(message, sizeof message, plain);
  altSha256(alt, message, sizeof message);
  EXPECT_NE(0, std::memcmp(plain, alt, 32));
  for (size_t i = 0; i < sizeof message; ++i) {
    message[i] ^= 1;
    altSha256(changed, message, sizeof message);
    EXPECT_NE(0, std::memcmp(alt, changed, 32)) << i;
    message[i] ^= 1;
  }
  // The length is part of the block: 20 zero bytes differ from 32 zero bytes.
  altSha256(changed, message, 20);
  EXPECT_NE(0, std::memcmp(alt, changed, 32));
}

}  // namespace
}  // namespace crypto
