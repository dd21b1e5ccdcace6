// The generated key header holds exactly the configured keys, first hex pair first.
#include "crypto/trustedKeys.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/json.h"
#include "platform/text.h"

namespace crypto {
namespace {

TEST(TrustedKeysTest, HeaderBytesAreTheConfiguredHexInOrder) {
  struct Case {
    const char* name;
    const char* hex;
    const uint8_t* bytes;
  } cases[] = {
      {"legacy", CONFIGURED_LEGACY_PUBKEY, kTrustedLegacyKey},
      {"eddsa", CONFIGURED_EDDSA_PUBKEY, kTrustedEddsaKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> expected;
    ASSERT_TRUE(platform::parseHex(c.hex, expected));
    ASSERT_EQ(32u, expected.size());
    EXPECT_EQ(std::vector<unsigned char>(c.bytes, c.bytes + 32), expected);
  }
}

}  // namespace
}  // namespace crypto
