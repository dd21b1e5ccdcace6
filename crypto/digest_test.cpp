// SHA-1 and SHA-256 through the build's digest (OpenSSL on hosts; libsodium and our own SHA-1
// on the device) against the FIPS 180 examples, and our SHA-1 against the build's over every
// way of cutting a message into pieces.
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "platform/text.h"
#include "tests/support/json.h"

namespace crypto {
namespace {

std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

TEST(DigestTest, FipsExamplesHold) {
  for (auto [file, kind] : {std::pair{"sha1-vectors.json", Digest::Kind::sha1},
                            std::pair{"sha256-vectors.json", Digest::Kind::sha256}}) {
    nlohmann::json vectors;
    ASSERT_TRUE(testsupport::loadTestData(file, vectors));
    ASSERT_FALSE(vectors.at("vectors").empty());
    Digest digest(kind);
    for (const auto& vector : vectors.at("vectors")) {
      SCOPED_TRACE(std::string(file) + ": " + vector.at("name").get<std::string>());
      std::vector<unsigned char> message;
      ASSERT_TRUE(platform::parseHex(vector.at("message_hex").get<std::string>(), message));
      const int repeat = vector.value("repeat", 1);
      for (int i = 0; i < repeat; ++i) digest.update(message.data(), message.size());
      uint8_t out[32];
      digest.finish(out);  // also restarts: the next vector starts empty
      EXPECT_EQ(vector.at("digest").get<std::string>(), hex(out, digest.size()));
    }
  }
}

TEST(DigestTest, OneShotSha256MatchesTheIncrementalOne) {
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  uint8_t once[32], pieces[32];
  sha256(message.data(), message.size(), once);
  Digest digest(Digest::Kind::sha256);
  digest.update(message.data(), 7);
  digest.update(message.data() + 7, message.size() - 7);
  digest.finish(pieces);
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", hex(once, 32));
  EXPECT_EQ(hex(once, 32), hex(pieces, 32));
}

// Every length around the block and padding boundaries, each fed in random pieces: where the
// build's SHA-1 is OpenSSL's this checks ours against it; on the device both are ours, and the
// known answers above decide.
TEST(DigestTest, OurSha1AgreesWithTheBuildsOverAnyPieces) {
  std::mt19937 random(25);
  std::vector<uint8_t> message(300);
  for (auto& byte : message) byte = static_cast<uint8_t>(random());
  Sha1 ours;
  Digest theirs(Digest::Kind::sha1);
  for (size_t length = 0; length <= message.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    size_t at = 0;
    while (at < length) {
      size_t piece = std::min<size_t>(length - at, random() % 70);
      ours.update(message.data() + at, piece);
      at += piece;
    }
    theirs.update(message.data(), length);
    uint8_t a[20], b[20];
    ours.finish(a);
    theirs.finish(b);
    ASSERT_EQ(hex(b, 20), hex(a, 20));
  }
}

}  // namespace
}  // namespace crypto
