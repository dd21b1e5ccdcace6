// The legacy scheme's keys and signatures, on the crypto library's arithmetic modulo the
// group order (groupOrder.h): host and device sign alike.
#include "crypto/signing.h"

#include <cstring>

#include "crypto/altSha256.h"
#include "crypto/curve25519.h"
#include "crypto/groupOrder.h"
#include "crypto/legacySignature.h"

namespace crypto {
namespace {

using detail::Bytes;

// x = 9 names G; any point on the curve serves as the unused key when v is 0.
const uint8_t kBaseX[32] = {9};

bool isZero(const uint8_t* bytes, size_t size) {
  uint8_t any = 0;
  for (size_t i = 0; i < size; ++i) any |= bytes[i];
  return any == 0;
}

// The nonce r = SHA-512("orvane legacy nonce" | a | digest | counter) mod l, never 0.
bool deriveNonce(uint8_t r[32], const uint8_t a[32], const uint8_t digest[32]) {
  static const char label[] = "orvane legacy nonce";
  for (uint8_t counter = 0; counter < 8; ++counter) {
    const Bytes pieces[] = {{label, sizeof label - 1}, {a, 32}, {digest, 32}, {&counter, 1}};
    uint8_t hash[64];
    if (!detail::sha512(hash, pieces, 4) || !detail::reduceModOrder(r, hash, sizeof hash)) return false;
    if (!isZero(r, 32)) return true;
  }
  return false;
}

}  // namespace

bool legacyPublicKey(uint8_t publicKey[32], const uint8_t a[32]) {
  const uint8_t zero[32] = {};
  jointMul25519(publicKey, zero, a, kBaseX);
  return !isZero(publicKey, 32);
}

bool legacySign(uint8_t signature[68], const uint8_t digest[32], const uint8_t a[32]) {
  uint8_t scalar[32], minusA[32];
  const uint8_t zero[32] = {}, one[32] = {1};
  if (!detail::reduceModOrder(scalar, a, 32) || isZero(scalar, 32)) return false;

  uint8_t publicKey[32];
  if (!legacyPublicKey(publicKey, a)) return false;

  // The check uses P^, the point with x = P and even y. a*G is P^ or -P^; it is P^ exactly
  // when P^ + (l - a)*G is the neutral element (x = 0), and then a signs, otherwise l - a.
  if (!detail::subtractModOrder(minusA, zero, scalar)) return false;
  uint8_t probe[32];
  jointMul25519(probe, one, minusA, publicKey);  // x(P^ - a*G)
  const uint8_t* signingScalar = isZero(probe, 32) ? scalar : minusA;

  uint8_t r[32];
  if (!deriveNonce(r, scalar, digest)) return false;
  uint8_t commitment[32], hashed[32];
  jointMul25519(commitment, zero, r, kBaseX);  // x(r*G)
  altSha256(hashed, commitment, 32);

  std::memset(signature, 0, 68);
  std::memcpy(signature + 20, hashed, 16);
  uint8_t challenge[32], k[32], inverse[32], v[32];
  legacyChallenge(challenge, digest, signature + 20);
  // v = (r - k) / a mod l, so that v*P^ + k*G = r*G.
  if (!detail::reduceModOrder(k, challenge, 32) || !detail::subtractModOrder(v, r, k) ||
      !detail::invertModOrder(inverse, signingScalar) || !detail::multiplyModOrder(v, v, inverse)) {
    return false;
  }
  std::memcpy(signature + 36, v, 32);
  return verifyLegacySignature(digest, signature, publicKey);
}

}  // namespace crypto
