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

}  // namespace
}  // namespace crypto
