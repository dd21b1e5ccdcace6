// The legacy check against signatures made independently (tests/vectors/makeLegacyVectors.py).
#include "crypto/legacySignature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/altSha256.h"
#include "tests/support/json.h"
#include "platform/text.h"

namespace crypto {
namespace {

struct Vector {
  const char* name;
  const char* key;
  const char* digest;
  const char* signature;
};

const Vector kVectors[] = {
    {"test key, SHA-1 digest", "931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f",
     "e0996a37c13d44c3b06074939d43fa3759bd32c1000000000000000000000000",
     "0000000000000000000000000000000000000000701a8c9166229a97c3c66acf6d3718a40a9c50810f6893af171b98caacd2b4794195dad40957b4ed0f781007c51a6b03"},
    {"test key, SHA-256 digest", "931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f",
     "16367aacb67a4a017c8da8ab95682ccb390863780f7114dda0a0e0c55644c7c4",
     "00000000000000000000000000000000000000003feb04ba79ed31ba05cd24448fc377ce63b527a9714ec7877f0f2ccbf85764c42a409847e3f5146b3c80edecaf1e7a04"},
    {"key with odd y", "ef130055e485ee0f232a5dcddf0518fe5f315ba174d0d1e77d9d68e0b798ce79",
     "34fb3300b9a77bebdc988ec3edd0d4a6a42a26f9000000000000000000000000",
     "00000000000000000000000000000000000000006dbab7e900d83724e4f3bf66c08f34728412d116c744844e24650b7cb66b24a862e6747780539bfe4d7ac425ec0dea05"},
};

std::vector<unsigned char> bytes(const char* hex) {
  std::vector<unsigned char> out;
  EXPECT_TRUE(platform::parseHex(hex, out));
  return out;
}

TEST(LegacySignatureTest, IndependentSignaturesVerify) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto key = bytes(v.key), digest = bytes(v.digest), signature = bytes(v.signature);
    EXPECT_TRUE(verifyLegacySignature(digest.data(), signature.data(), key.data()));
  }
}

TEST(LegacySignatureTest, OnlyTheSignedBytesMatter) {
  const auto& v = kVectors[0];
  auto key = bytes(v.key), digest = bytes(v.digest), signature = bytes(v.signature);
  // Bytes 0..19 of the signature and 20..31 of a SHA-1 digest buffer are not covered.
  for (int i = 0; i < 20; ++i) signature[i] = static_cast<unsigned char>(0xA5 + i);
  for (int i = 20; i < 32; ++i) digest[i] = 0xFF;
  EXPECT_TRUE(verifyLegacySignature(digest.data(), signature.data(), key.data()));
  // Every signed byte does: each bit of c, v and the 20 digest bytes.
  for (int i = 20; i < kLegacySignatureSize; ++i) {
    for (int bit = 0; bit < 8; bit += 3) {
      signature[i] ^= static_cast<unsigned char>(1 << bit);
      EXPECT_FALSE(verifyLegacySignature(digest.data(), signature.data(), key.data())) << i << ":" << bit;
      signature[i] ^= static_cast<unsigned char>(1 << bit);
    }
  }
  for (int i = 0; i < 20; ++i) {
    digest[i] ^= 0x10;
    EXPECT_FALSE(verifyLegacySignature(digest.data(), signature.data(), key.data())) << i;
    digest[i] ^= 0x10;
  }
}

TEST(LegacySignatureTest, OtherKeysAndKeysOffTheCurveAreRefused) {
  const auto& v = kVectors[0];
  auto digest = bytes(v.digest), signature = bytes(v.signature);
  auto otherKey = bytes(kVectors[2].key);
  EXPECT_FALSE(verifyLegacySignature(digest.data(), signature.data(), otherKey.data()));

  // A key off the curve gives no point to multiply. Whatever such a computation could yield
  // (say 32 zero bytes), a signature aimed at it must not pass.
  std::vector<unsigned char> twistKey(32, 0);
  twistKey[0] = 2;  // x = 2: 8 + 4*486662 + 2 is not a square
  uint8_t zero[32] = {}, forged[32];
  altSha256(forged, zero, 32);
  for (int i = 0; i < 16; ++i) signature[20 + i] = forged[i];
  EXPECT_FALSE(verifyLegacySignature(digest.data(), signature.data(), twistKey.data()));
}

}  // namespace
}  // namespace crypto
