#include "package/partWalker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/inflater.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace package {
namespace {

using pkgwriter::assemble;
using pkgwriter::part;

struct Walked {
  std::vector<uint64_t> offsets;  // of each part header reached
  PartWalker::Step last = PartWalker::Step::part;
  uint64_t lastPosition = 0;
};

Walked walk(const std::string& bytes, bool hashing) {
  MemorySource source(bytes);
  PartWalker walker(source, hashing);
  Walked w;
  if (!walker.readFileHeader()) return w;
  while ((w.last = walker.next()) == PartWalker::Step::part) w.offsets.push_back(walker.partOffset());
  w.lastPosition = walker.position();
  return w;
}

// Cut anywhere: the parts whose header is whole are reached; the walk ends with end exactly
// at a part boundary and with cut inside a header or data, and position() names where.
TEST(PartWalkerTest, TellsTheEndFromACut) {
  std::string bytes = assemble({part(1, "head"), part(7, ""), part(4, "container")});
  const std::vector<uint64_t> headers = {8, 8 + 10, 8 + 10 + 6};
  for (size_t length = 8; length <= bytes.size(); ++length) {
    for (bool hashing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " hashing " << hashing);
      Walked w = walk(bytes.substr(0, length), hashing);
      std::vector<uint64_t> reached;
      for (uint64_t at : headers) {
        if (at + partHeaderSize <= length) reached.push_back(at);
      }
      EXPECT_EQ(w.offsets, reached);
      bool atBoundary = length == bytes.size() || std::find(headers.begin(), headers.end(), length) != headers.end();
      EXPECT_EQ(w.last, atBoundary ? PartWalker::Step::end : PartWalker::Step::cut);
    }
  }
  EXPECT_EQ(walk(bytes, false).lastPosition, bytes.size());
  EXPECT_EQ(walk(bytes.substr(0, 8 + 10 + 3), false).lastPosition, 8u + 10);  // the cut header
}

// Where the running digest began, for the writer's digest ranges: the package header, or the
// selector that switched to SHA-256 after it, or after the signature bytes of a package.
TEST(PartWalkerTest, DigestStartsWhereTheRulesRestartIt) {
  std::string sig = std::string(legacySignatureSize, 's') + "tail";
  std::string first = part(1, "a") + part(25, "") + part(9, sig);
  std::string second = part(1, "b") + part(9, sig);
  std::string bytes = assemble({first, second});
  MemorySource source(bytes);
  PartWalker walker(source, true);
  ASSERT_TRUE(walker.readFileHeader());
  std::vector<uint64_t> starts;
  while (walker.next() == PartWalker::Step::part) {
    if (walker.type() != partSignature) continue;
    starts.push_back(walker.digestStart());
    walker.finishDigest();
    ASSERT_EQ(walker.takeUnhashed(signatureReadSize(walker.length())).size(), legacySignatureSize);
  }
  const uint64_t selectorAt = 8 + 7;
  const uint64_t secondAt = 8 + first.size();
  EXPECT_EQ(starts, (std::vector<uint64_t>{selectorAt, secondAt}));
  EXPECT_TRUE(walker.usesSha256());
}

TEST(PartWalkerTest, UnhashedTakeNeedsEveryByte) {
  std::string bytes = assemble({part(9, "abc")});
  MemorySource source(bytes);
  PartWalker walker(source, true);
  ASSERT_TRUE(walker.readFileHeader());
  ASSERT_EQ(walker.next(), PartWalker::Step::part);
  EXPECT_TRUE(walker.takeUnhashed(4).empty());
  EXPECT_EQ(walker.remaining(), 3u);
  EXPECT_EQ(walker.takeUnhashed(3).size(), 3u);
  EXPECT_EQ(walker.remaining(), 0u);
}

// The inflater ends, fails or waits for input, and hands out the same bytes whatever the
// sizes of the input pieces and output windows.
// The bundle digest covers the file header, every part before the first package header, and
// each signature part whole, up to the bundle signature's header; nothing else, and it does
// not depend on how the parts are read (taken, skipped, or a signature taken unhashed).
TEST(PartWalkerTest, BundleDigestCoversTheBundlesOwnPartsAndEachSignature) {
  const std::string head = part(partBundle, "bundle header") + part(partImage, "payload") + part(partDefaultDisabled, "");
  const std::string member1 = part(partHeader, "m1") + part(partFiles, "files 1");
  const std::string signature1 = part(partSignature, std::string(68, 's'));
  const std::string member2 = part(partHashSelector, "") + part(partHeader, "m2") + part(partNote, "n");
  const std::string signature2 = part(partSignature, std::string(140, 't'));
  const std::string bytes = assemble({head, member1, signature1, member2, signature2,
                                      part(partBundleSignature, std::string(132, 'b')), part(partNote, "after")});
  crypto::Digest expected(crypto::Digest::Kind::sha256);
  const std::string covered = bytes.substr(0, fileHeaderSize) + head + signature1 + signature2;
  expected.update(covered.data(), covered.size());
  uint8_t want[32];
  expected.finish(want);

  for (bool takeSignatures : {false, true}) {
    SCOPED_TRACE(takeSignatures ? "signatures taken unhashed" : "everything skipped");
    MemorySource source(bytes);
    PartWalker walker(source, true);
    ASSERT_TRUE(walker.readFileHeader());
    while (walker.next() == PartWalker::Step::part) {
      if (takeSignatures && walker.type() == partSignature) walker.takeUnhashed(signatureReadSize(walker.length()));
      if (walker.type() == partImage) walker.take(3);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(walker.bundleDigest()), 32),
              std::string(reinterpret_cast<const char*>(want), 32));
  }
}

TEST(InflaterTest, StatesAndPieces) {
  std::string raw;
  for (int i = 0; i < 5000; ++i) raw += std::to_string(i * 7919) + ",";
  std::string packed = pkgwriter::compress(raw);
  std::string corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string input;
    Inflater::State state;
    size_t inputLeft;
  } cases[] = {
      {"whole", packed, Inflater::State::ended, 0},
      {"trailing bytes", packed + "xyz", Inflater::State::ended, 3},
      {"cut short", packed.substr(0, packed.size() - 5), Inflater::State::running, 0},
      {"corrupt", corrupt, Inflater::State::failed, 0},
      {"empty", "", Inflater::State::running, 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, c.input.size() + 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " pieces of " << piece);
      Inflater inflater;
      std::string out;
      size_t at = 0;
      for (;;) {
        if (inflater.inputLeft() == 0 && at < c.input.size()) {
          size_t n = std::min(piece, c.input.size() - at);
          inflater.setInput({reinterpret_cast<const uint8_t*>(c.input.data()) + at, n});
          at += n;
        }
        uint8_t window[13];
        size_t got = inflater.inflate(window, sizeof window);
        out.append(reinterpret_cast<const char*>(window), got);
        if (inflater.state() != Inflater::State::running) break;
        if (got < sizeof window && at == c.input.size()) break;  // waits for input that never comes
      }
      EXPECT_EQ(inflater.state(), c.state);
      if (c.state == Inflater::State::ended) {
        EXPECT_EQ(out, raw);
        if (piece > c.input.size()) {
          EXPECT_EQ(inflater.inputLeft(), c.inputLeft);
        }
      } else if (c.state == Inflater::State::running) {
        EXPECT_EQ(out, raw.substr(0, out.size()));
      } else {
        EXPECT_STRNE(inflater.failure(), "unknown");
      }
    }
  }
}

}  // namespace
}  // namespace package
