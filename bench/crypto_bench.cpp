// Cost of one legacy signature check next to OpenSSL's X25519: the check should stay within
// about two X25519 operations.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "crypto/altSha256.h"
#include "crypto/curve25519.h"

namespace {

// A fixed key on the curve (x of a multiple of the base point) and arbitrary scalars.
const uint8_t kKey[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                          0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                          0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};

void fill(uint8_t* bytes, uint8_t seed) {
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(seed * 37 + i * 101);
}

void BM_JointMul25519(benchmark::State& state) {
  uint8_t v[32], h[32], out[32];
  fill(v, 1);
  fill(h, 2);
  for (auto _ : state) {
    crypto::jointMul25519(out, v, h, kKey);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_JointMul25519);

// The whole legacy computation: two altSha256 and one joint multiplication.
void BM_LegacyCheckCore(benchmark::State& state) {
  uint8_t digest[20] = {}, v[32], k[32], y[32], t[32];
  fill(v, 3);
  for (auto _ : state) {
    crypto::altSha256(k, digest, 20);
    k[31] = (k[31] & 0x7f) | 0x40;
    k[0] &= 0xf8;
    crypto::jointMul25519(y, v, k, kKey);
    crypto::altSha256(t, y, 32);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_LegacyCheckCore);

void BM_OpenSslX25519(benchmark::State& state) {
  uint8_t scalar[32], out[32];
  fill(scalar, 4);
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, kKey, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  for (auto _ : state) {
    size_t length = sizeof out;
    EVP_PKEY_derive(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
}
BENCHMARK(BM_OpenSslX25519);

}  // namespace

BENCHMARK_MAIN();
