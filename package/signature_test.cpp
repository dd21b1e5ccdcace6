// Signature levels and the verification of signature parts.
#include "package/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/signer/signer.h"

namespace package {
namespace {

// Each pair of rows straddles one edge of minimumSignatureLevel's ranges, so moving any bound by
// one fails a case. Secure mode is off throughout.
TEST(SignatureLevelTest, LevelTableAtItsBoundaries) {
  struct Case {
    const char* name;
    PackedVersion version;
    int level;
  } cases[] = {
      {"system", 0, 1},
      {"system", 0x062E6608, 1},  // 6.46.8
      {"system", 0x062E6609, 2},  // 6.46.9
      {"system", 0x062EFFFF, 2},
      {"system", 0x062F0000, 1},
      {"system", 0x062F6201, 1},  // 6.47beta1
      {"system", 0x06306600, 1},  // 6.48
      {"system", 0x06306601, 2},  // 6.48.1
      {"system", 0x06FFFFFF, 2},
      {"system", 0x07000000, 1},
      {"system", 0x07006201, 1},  // 7.0beta1
      {"system", 0x07016203, 1},  // 7.1beta3
      {"system", 0x07016204, 2},  // 7.1beta4
      {"system", 0x07016600, 2},  // 7.1
      {"system", 0xFFFFFFFF, 2},
      {"branding", 0x07016600, 1},
      {"branding", 0xFFFFFFFF, 1},
      {"Branding", 0x07016600, 2},  // names compare byte for byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + versionText(c.version));
    EXPECT_EQ(c.level, minimumSignatureLevel(c.name, c.version, false));
  }
}

// Secure mode overrides both the branding name and an old version that would otherwise give level
// 1.
TEST(SignatureLevelTest, SecureModeDemandsEd25519EvenForBranding) {
  EXPECT_EQ(2, minimumSignatureLevel("branding", 0x07016600, true));
  EXPECT_EQ(2, minimumSignatureLevel("system", 0x062E6608, true));
}

class SignatureBlockTest : public ::testing::Test {
 protected:
  // Fresh keys for both forms, with the test's own digest 0x30 to 0x4F, let every case sign and
  // verify without the built-in keys.
  void SetUp() override {
    ASSERT_TRUE(signer::generateKeys(keys, true, true));
    std::memcpy(trusted.legacy, keys.legacyPublic.data(), 32);
    std::memcpy(trusted.eddsa, keys.eddsaPublic.data(), 32);
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0x30 + i);
    longForm = signer::signDigest(digest, keys);
    // 68 legacy bytes plus a 64-byte Ed25519 signature.
    ASSERT_EQ(132u, longForm.size());
  }

  SignatureForm verify(const std::vector<uint8_t>& part, int level) {
    return verifySignatureBlock(digest, part.data(), part.size(), level, trusted);
  }

  signer::SigningKeys keys;
  TrustedKeys trusted;
  uint8_t digest[32];
  std::vector<uint8_t> longForm;  // a valid legacy signature followed by a valid Ed25519 one
};

TEST_F(SignatureBlockTest, PartLengthChoosesTheForm) {
  // Truncates the valid long form to the size under test, or pads it with 0xEE. Sizes 68 to 131
  // keep an intact legacy half; sizes of 132 or more keep an intact long form.
  auto sized = [&](size_t size) {
    std::vector<uint8_t> part = longForm;
    part.resize(size, 0xEE);
    return part;
  };
  struct Case {
    size_t size;
    SignatureForm level1, level2;
  } cases[] = {
      {0, SignatureForm::none, SignatureForm::none},
      {67, SignatureForm::none, SignatureForm::none},
      {68, SignatureForm::legacy, SignatureForm::none},
      {131, SignatureForm::legacy, SignatureForm::none},  // bytes past 68 ignored
      {132, SignatureForm::eddsa, SignatureForm::eddsa},
      {200, SignatureForm::eddsa, SignatureForm::eddsa},  // bytes past 132 ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.level1, verify(sized(c.size), 1));
    EXPECT_EQ(c.level2, verify(sized(c.size), 2));
  }
  EXPECT_EQ(0u, signatureReadSize(67));
  EXPECT_EQ(68u, signatureReadSize(131));
  EXPECT_EQ(132u, signatureReadSize(0xFFFFFFFF));
}

TEST_F(SignatureBlockTest, BadEd25519HalfFallsBackToTheLegacyHalfAtLevelOneOnly) {
  std::vector<uint8_t> part = longForm;
  // Byte 100 lies in the Ed25519 half (bytes 68 to 131), so only that half breaks.
  part[100] ^= 0x01;
  EXPECT_EQ(SignatureForm::legacy, verify(part, 1));
  EXPECT_EQ(SignatureForm::none, verify(part, 2));
  part[40] ^= 0x01;  // and a bad legacy half too
  EXPECT_EQ(SignatureForm::none, verify(part, 1));
}

TEST_F(SignatureBlockTest, FirstTwentyBytesAreIgnored) {
  std::vector<uint8_t> part = longForm;
  // Overwriting bytes 0 to 19 touches neither half's verified bytes. Ed25519 still passes at level
  // 2, and once its half is broken, the legacy half still passes at level 1.
  for (int i = 0; i < 20; ++i) part[i] = static_cast<uint8_t>(0xFF - i);
  EXPECT_EQ(SignatureForm::eddsa, verify(part, 2));
  part[100] ^= 0x01;
  EXPECT_EQ(SignatureForm::legacy, verify(part, 1));
}

TEST_F(SignatureBlockTest, TamperingIsRejected) {
  std::vector<uint8_t> legacy(longForm.begin(), longForm.begin() + 68);
  // Flips bytes 20, 25, ..., 65 of the legacy form alone; each flip must be refused.
  for (size_t i = 20; i < 68; i += 5) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> part = legacy;
    part[i] ^= 0x80;
    EXPECT_EQ(SignatureForm::none, verify(part, 1));
  }
  // Bytes 68, 77, ..., 131 of the long form lie in the Ed25519 half. At level 2 no legacy fallback
  // can hide a flip.
  for (size_t i = 68; i < 132; i += 9) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> part = longForm;
    part[i] ^= 0x04;
    EXPECT_EQ(SignatureForm::none, verify(part, 2));
  }
  // The Ed25519 half covers all 32 digest bytes; the legacy one only the first 20.
  digest[25] ^= 1;
  EXPECT_EQ(SignatureForm::legacy, verify(longForm, 1));
  EXPECT_EQ(SignatureForm::none, verify(longForm, 2));
  digest[5] ^= 1;
  EXPECT_EQ(SignatureForm::none, verify(longForm, 1));
}

TEST_F(SignatureBlockTest, OnlyTheTrustedKeysCount) {
  // Flipping one byte of each key makes both halves fail, so the result depends only on the keys
  // passed in.
  TrustedKeys swapped = trusted;
  swapped.eddsa[0] ^= 1;
  swapped.legacy[0] ^= 1;
  EXPECT_EQ(SignatureForm::none, verifySignatureBlock(digest, longForm.data(), 132, 1, swapped));
  // The build's keys did not produce longForm, so they refuse it as well.
  TrustedKeys fromBuild = builtInKeys();
  EXPECT_EQ(SignatureForm::none, verifySignatureBlock(digest, longForm.data(), 132, 1, fromBuild));
}

}  // namespace
}  // namespace package
