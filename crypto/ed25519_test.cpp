// Ed25519 verification against the RFC 8032 and Wycheproof vectors.
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/json.h"
#include "platform/text.h"

namespace crypto {
namespace {

using platform::parseHex;

TEST(Ed25519Test, Rfc8032SignaturesVerifyAndTamperedOnesDoNot) {
  nlohmann::json rfc;
  ASSERT_TRUE(testsupport::loadTestData("rfc-vectors.json", rfc));
  const auto& vectors = rfc.at("ed25519").at("vectors");
  ASSERT_FALSE(vectors.empty());
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.at("name").get<std::string>());
    std::vector<unsigned char> key, message, signature;
    ASSERT_TRUE(parseHex(vector.at("public_key").get<std::string>(), key));
    ASSERT_TRUE(parseHex(vector.at("message").get<std::string>(), message));
    ASSERT_TRUE(parseHex(vector.at("signature").get<std::string>(), signature));
    ASSERT_EQ(32u, key.size());
    ASSERT_EQ(64u, signature.size());
    EXPECT_TRUE(ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
    signature[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
    signature[10] ^= 1;
    message.push_back(0);
    EXPECT_FALSE(ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
  }
}

TEST(Ed25519Test, WycheproofVerdictsHold) {
  nlohmann::json file;
  ASSERT_TRUE(testsupport::loadTestData("wycheproof/ed25519_test.json", file));
  int checked = 0;
  for (const auto& group : file.at("testGroups")) {
    std::vector<unsigned char> key;
    ASSERT_TRUE(parseHex(group.at("publicKey").at("pk").get<std::string>(), key));
    ASSERT_EQ(32u, key.size());
    for (const auto& test : group.at("tests")) {
      SCOPED_TRACE("tcId " + test.at("tcId").dump());
      std::vector<unsigned char> message, signature;
      ASSERT_TRUE(parseHex(test.at("msg").get<std::string>(), message));
      ASSERT_TRUE(parseHex(test.at("sig").get<std::string>(), signature));
      bool valid = test.at("result").get<std::string>() == "valid";
      if (signature.size() != 64) {
        EXPECT_FALSE(valid);  // only 64-byte signatures ever reach the check
        continue;
      }
      EXPECT_EQ(valid, ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// Encodings that satisfy the verification equation but that libsodium refuses: every build
// refuses them, so that a host and the device accept the same files. The signature with R the
// neutral element was made for this test (S = SHA-512(R | A | M) * a mod l, key from the seed
// 00 01 .. 1f); with the neutral element as key, R = neutral and S = 0 pass for any message.
TEST(Ed25519Test, SmallOrderAndNonCanonicalEncodingsAreRefusedByEveryBuild) {
  struct Case {
    const char* name;
    const char* key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"R of small order", "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8",
       "736d616c6c2d6f726465722052",
       "0100000000000000000000000000000000000000000000000000000000000000"
       "ef08fbf07490bf1223334cdef251e2d6dd5bbb1874d17b07fc5c9b8185e3370c"},
      {"key of small order", "0100000000000000000000000000000000000000000000000000000000000000", "616e79",
       "0100000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> key, message, signature;
    ASSERT_TRUE(parseHex(c.key, key));
    ASSERT_TRUE(parseHex(c.message, message));
    ASSERT_TRUE(parseHex(c.signature, signature));
#ifndef INSTALLER_CRYPTO_SODIUM
    // OpenSSL alone accepts them: the refusal below is the shared rule's.
    EXPECT_TRUE(detail::libraryEd25519Verify(key.data(), message.data(), message.size(), signature.data()));
#endif
    EXPECT_FALSE(ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
  }
}

TEST(Ed25519Test, EncodingRulesNameExactlyTheRefusedPoints) {
  struct Case {
    const char* encoding;
    bool canonical, smallOrder;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", true, true},
      {"0000000000000000000000000000000000000000000000000000000000000080", true, true},  // sign bit
      {"0100000000000000000000000000000000000000000000000000000000000000", true, true},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", true, true},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true, true},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, true},   // p - 1
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, true},  // p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false, true},  // p + 1, sign bit
      {"efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, false},
      {"0200000000000000000000000000000000000000000000000000000000000000", true, false},
      {"f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51", true, false},  // the test key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::vector<unsigned char> encoding;
    ASSERT_TRUE(parseHex(c.encoding, encoding));
    EXPECT_EQ(c.canonical, detail::canonicalPoint(encoding.data()));
    EXPECT_EQ(c.smallOrder, detail::smallOrderPoint(encoding.data()));
  }
}

}  // namespace
}  // namespace crypto
