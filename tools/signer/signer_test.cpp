// Key files and signing: what the signer makes verifies with the installer's check.
#include "tools/signer/signer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "package/signature.h"
#include "platform/text.h"

namespace signer {
namespace {

package::TrustedKeys trustedFrom(const SigningKeys& keys) {
  package::TrustedKeys trusted;
  // Both public halves are copied whatever hasLegacy and hasEddsa say, so a copy with one flag
  // cleared still yields the same trusted set as the full keys.
  std::memcpy(trusted.legacy, keys.legacyPublic.data(), 32);
  std::memcpy(trusted.eddsa, keys.eddsaPublic.data(), 32);
  return trusted;
}

// Reads the committed key file. EXPECT_TRUE is used because gtest's ASSERT macros need a void
// function; on failure the test records it and gets default keys.
SigningKeys testKeys() {
  SigningKeys keys;
  EXPECT_TRUE(readKeyFile(INSTALLER_SOURCE_DIR "/tests/keys/test-signing.key", keys));
  return keys;
}

TEST(SignerTest, CommittedTestKeysAreConsistentAndTrustedByDefaultBuilds) {
  SigningKeys keys = testKeys();
  ASSERT_TRUE(keys.hasLegacy);
  ASSERT_TRUE(keys.hasEddsa);  // reading checked that each public half belongs to its private half
  // Pins both public halves, so a change to the committed key file shows up here and not only when
  // a default build refuses a package.
  EXPECT_EQ("931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f",
            platform::hexText(keys.legacyPublic.data(), 32));
  EXPECT_EQ("f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51",
            platform::hexText(keys.eddsaPublic.data(), 32));
}

TEST(SignerTest, KeyFileErrorsAreRefused) {
  const std::string good = "legacy-private ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635bad000\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only comments", "# nothing\n\n"},
      {"unknown name", good + "other-key 00\n"},
      {"short value", "legacy-private ecf51e\n"},
      {"not hex", "legacy-private ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635badz00\n"},
      {"extra field", "legacy-private ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635bad000 x\n"},
      {"wrong public half", good + "legacy-public 0900000000000000000000000000000000000000000000000000000000000000\n"},
      {"public without private", good + "eddsa-public f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51\n"},
      {"zero legacy scalar", "legacy-private 0000000000000000000000000000000000000000000000000000000000000000\n"},
  };
  // Every case must be refused; SCOPED_TRACE puts the case name into any failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigningKeys keys;
    EXPECT_FALSE(parseKeyFile(c.text, "test", keys));
  }
  SigningKeys keys;
  // Indented comments and CRLF line endings are accepted around an otherwise good line.
  EXPECT_TRUE(parseKeyFile("  # comment\r\n" + good, "test", keys));
  EXPECT_TRUE(keys.hasLegacy);
  // Only the legacy pair was given, so no Ed25519 pair is reported.
  EXPECT_FALSE(keys.hasEddsa);
}

TEST(SignerTest, PublicKeysComeFromPublicLinesOrPrivateHalves) {
  const std::string legacyPrivate = "legacy-private ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635bad000\n";
  const std::string eddsaPublic = "eddsa-public f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51\n";
  struct Case {
    const char* name;
    std::string text;
    bool ok, hasLegacy, hasEddsa;
  } cases[] = {
      {"public line only", "# installed\n" + eddsaPublic, true, false, true},
      {"private half", legacyPrivate, true, true, false},
      {"both", legacyPrivate + eddsaPublic, true, true, true},
      {"nothing", "# none\n", false, false, false},
      {"public half of another private one",
       legacyPrivate + "legacy-public 0900000000000000000000000000000000000000000000000000000000000000\n", false, false,
       false},
      {"bad value", "eddsa-public f73a\n", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublicKeys keys;
    std::string error;
    // On an unexpected result the error text is streamed, so the failure shows why parsing failed
    // or passed.
    ASSERT_EQ(c.ok, parsePublicKeys(c.text, "test", keys, error)) << error;
    if (!c.ok) {
      // rfind with position 0 returns 0 only when error begins with the source name "test".
      EXPECT_EQ(0u, error.rfind("test", 0)) << error;  // names the source
      continue;
    }
    EXPECT_EQ(c.hasLegacy, keys.hasLegacy);
    EXPECT_EQ(c.hasEddsa, keys.hasEddsa);
    PublicKeys reread;
    // Writing the parsed keys back out with publicKeyFileText and parsing that text must give the
    // same bytes; a failure reports "again" as its source.
    ASSERT_TRUE(parsePublicKeys(publicKeyFileText(keys), "again", reread, error));
    EXPECT_EQ(keys.legacy, reread.legacy);
    EXPECT_EQ(keys.eddsa, reread.eddsa);
  }
}

TEST(SignerTest, GeneratedKeysRoundTripThroughTheirFileText) {
  SigningKeys keys, reread;
  ASSERT_TRUE(generateKeys(keys, true, true));
  // Parsing the written text also checks that each public half belongs to its private half.
  ASSERT_TRUE(parseKeyFile(keyFileText(keys), "generated", reread));
  EXPECT_EQ(keys.legacyPrivate, reread.legacyPrivate);
  EXPECT_EQ(keys.legacyPublic, reread.legacyPublic);
  EXPECT_EQ(keys.eddsaPrivate, reread.eddsaPrivate);
  EXPECT_EQ(keys.eddsaPublic, reread.eddsaPublic);
}

TEST(SignerTest, SignaturesVerifyWithTheirKeyOnly) {
  SigningKeys keys = testKeys(), other;
  ASSERT_TRUE(generateKeys(other, true, true));
  // These copies keep all key bytes and differ only in which flags are set, so signDigest sees a
  // single kind of key.
  SigningKeys legacyOnly = keys;
  legacyOnly.hasEddsa = false;
  SigningKeys eddsaOnly = keys;
  eddsaOnly.hasLegacy = false;

  uint8_t digest[32];
  // Digest bytes run 1, 8, 15, … up to 31*7+1 = 218, which still fits in uint8_t.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 1);
  struct Case {
    const char* name;
    const SigningKeys& signing;
    size_t size;
    package::SignatureForm atLevel1, atLevel2;
  } cases[] = {
      {"legacy only", legacyOnly, 68, package::SignatureForm::legacy, package::SignatureForm::none},
      {"both", keys, 132, package::SignatureForm::eddsa, package::SignatureForm::eddsa},
      {"Ed25519 only", eddsaOnly, 132, package::SignatureForm::eddsa, package::SignatureForm::eddsa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> part = signDigest(digest, c.signing);
    ASSERT_EQ(c.size, part.size());
    // Per the table, a 68-byte legacy part verifies at level 1 and not at level 2, while a
    // 132-byte part verifies as Ed25519 at both levels, including when its first 68 bytes are
    // zero.
    EXPECT_EQ(c.atLevel1, package::verifySignatureBlock(digest, part.data(), part.size(), 1, trustedFrom(keys)));
    EXPECT_EQ(c.atLevel2, package::verifySignatureBlock(digest, part.data(), part.size(), 2, trustedFrom(keys)));
    // Keys generated separately must not accept the part at all.
    EXPECT_EQ(package::SignatureForm::none,
              package::verifySignatureBlock(digest, part.data(), part.size(), 1, trustedFrom(other)));
  }
}

TEST(SignerTest, LegacySigningHandlesBothSignsOfTheKeyPoint) {
  // The multiples 1..12 of G include points with even y (1, 2, 3, ...) and with odd y (4, 5, 7, 9).
  uint8_t digest[32] = {1, 2, 3};
  // The scalar is written into byte 0 of a little-endian key, so the private key's value is a
  // itself.
  for (uint8_t a = 1; a <= 12; ++a) {
    SigningKeys keys;
    keys.legacyPrivate[0] = a;
    // hexText of 32 bytes gives the 64 hex characters the parser needs, and parsing fills
    // legacyPublic from the private half.
    ASSERT_TRUE(parseKeyFile("legacy-private " + platform::hexText(keys.legacyPrivate.data(), 32), "small", keys));
    std::vector<uint8_t> part = signDigest(digest, keys);
    // int(a) prints the scalar as a number rather than as a character.
    ASSERT_EQ(68u, part.size()) << int(a);
    EXPECT_EQ(package::SignatureForm::legacy,
              package::verifySignatureBlock(digest, part.data(), part.size(), 1, trustedFrom(keys)));
  }
}

}  // namespace
}  // namespace signer
