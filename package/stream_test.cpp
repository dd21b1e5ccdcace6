/*
 * Exercises PackageStream over package files built in memory. fileHeader, part and packageFile lay
 * out the little-endian headers, and TestSource serves the bytes as a regular file or as a pipe.
 * The tests cover which parts nextPart hands out, how eof, fail and bad stop a walk until clear(),
 * and which bytes enter the digest and when. They also cover truncation at every byte, the tee's
 * verbatim copy, skips, and the all-or-nothing unhashed read.
 */
#include "package/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "package/bytes.h"
#include "tests/support/testSource.h"

namespace package {
namespace {

using testsupport::SourceKind;
using testsupport::sourceName;
using testsupport::StringSink;
using testsupport::TestSource;

std::string fileHeader(uint32_t magic, uint32_t lengthField) {
  std::string out;
  appendU32Le(out, magic);
  appendU32Le(out, lengthField);
  return out;
}

// A 6-byte header of type and data length, then the data; part(3, "abc") is 9 bytes.
std::string part(uint16_t type, const std::string& data) {
  std::string out;
  appendU16Le(out, type);
  appendU32Le(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

// The length field is the body's size, so totalSize() equals the whole file's size.
std::string packageFile(const std::vector<std::string>& parts) {
  std::string body;
  for (const std::string& p : parts) body += p;
  return fileHeader(packageMagic, static_cast<uint32_t>(body.size())) + body;
}

// Laid out like digest(): 32 bytes, a SHA-1 result filling the first 20 and zeros after it.
std::string hashOf(crypto::Digest::Kind kind, const std::string& bytes) {
  crypto::Digest digest(kind);
  digest.update(bytes.data(), bytes.size());
  uint8_t out[32] = {};
  digest.finish(out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

std::string digestOf(const PackageStream& stream) { return std::string(reinterpret_cast<const char*>(stream.digest()), 32); }

// Asks for all that the header says is left; a truncated part delivers fewer, which sets eof and
// fail and shortens the string. An empty part asks for 0 and leaves the state alone.
std::string readAll(PackageStream& stream) {
  std::string data(stream.partRemaining(), '\0');
  data.resize(stream.read(data.data(), data.size()));
  return data;
}

void want(PackageStream& stream, const std::vector<int>& types) {
  for (int t : types) stream.addWantedType(t);
}

const SourceKind sourceKinds[] = {SourceKind::file, SourceKind::pipe};

TEST(PackageStreamTest, WalksWantedPartsAndConsumesTheOthers) {
  // Types 7 and 4 are unwanted; the 70000-byte type-4 part must be consumed to reach the end.
  std::string bytes = packageFile({part(1, ""), part(7, "unwanted"), part(3, "abc"), part(3, "de"), part(25, "xx"),
                                   part(4, std::string(70000, 'z'))});
  for (SourceKind kind : sourceKinds) {
    for (bool hashing : {false, true}) {
      SCOPED_TRACE(testing::Message() << sourceName(kind) << " hashing " << hashing);
      TestSource source(bytes, kind);
      PackageStream stream(source.fd(), hashing, nullptr);
      want(stream, {1, 3, 25});
      EXPECT_TRUE(stream.good());
      EXPECT_EQ(stream.magic(), packageMagic);
      EXPECT_EQ(stream.totalSize(), bytes.size());

      ASSERT_EQ(stream.nextPart(), 1);
      EXPECT_EQ(stream.partLength(), 0u);
      char c;
      EXPECT_EQ(stream.read(&c, 1), 0u);  // a zero-length part delivers nothing
      EXPECT_TRUE(stream.failed());
      EXPECT_EQ(stream.nextPart(), -1);  // a failed read stops the walk until cleared
      stream.clear();

      ASSERT_EQ(stream.nextPart(), 3);
      // The second part's data starts at 34: file header 8, empty type-1 part 6, type-7 header 6
      // and data 8, type-3 header 6.
      EXPECT_EQ(stream.positionInFile(), 8u + 6 + 6 + 8 + 6);
      EXPECT_EQ(readAll(stream), "abc");
      EXPECT_TRUE(stream.good());
      ASSERT_EQ(stream.nextPart(), 3);  // two parts of one type come one after the other
      ASSERT_EQ(stream.read(&c, 1), 1u);
      EXPECT_EQ(c, 'd');
      ASSERT_EQ(stream.nextPart(), 25);  // the rest of a part is passed over
      EXPECT_EQ(stream.nextPart(), -1);  // the unwanted container up to the end of the file
      EXPECT_TRUE(stream.failed());
      EXPECT_EQ(stream.currentType(), -1);
    }
  }
}

// The digest at the signature covers the type-1 header through the signature's own header;
// a type-25 part anywhere before it selects SHA-256, one after the type-1 part starts the
// SHA-256 message at its own header.
TEST(PackageStreamTest, DigestCoversTheDefinedRange) {
  // Types 18 and 20 come before the type-1 part and lie outside every expected hashed range.
  std::string bundleHead = part(18, std::string(36, 'b')) + part(20, "\0\0");
  std::string head = part(1, std::string(36, 'h'));
  std::string middle = part(16, "x86") + part(4, std::string(40000, 'c'));
  // Only the signature part's 6-byte header belongs to the digest, not its 68 bytes.
  std::string sigHeader = part(9, std::string(68, 's')).substr(0, 6);
  std::string selector = part(25, "ignored");
  struct Case {
    const char* name;
    std::vector<std::string> before, after;  // around head + middle
    crypto::Digest::Kind kind;
    std::string hashed;
  } cases[] = {
      {"sha1", {bundleHead}, {}, crypto::Digest::Kind::sha1, head + middle + sigHeader},
      {"selector before the bundle", {selector, bundleHead}, {}, crypto::Digest::Kind::sha256,
       head + middle + sigHeader},
      {"selector after the header", {bundleHead, head}, {selector}, crypto::Digest::Kind::sha256,
       selector + middle + sigHeader},
  };
  for (const Case& c : cases) {
    for (SourceKind kind : sourceKinds) {
      SCOPED_TRACE(testing::Message() << c.name << " " << sourceName(kind));
      std::vector<std::string> parts = c.before;
      // The third case carries head in before, so it is added here only for the other two.
      if (c.after.empty()) parts.push_back(head);
      for (const std::string& p : c.after) parts.push_back(p);
      // part(16, "x86") is 6 + 3 = 9 bytes; the rest of middle is the type-4 part.
      parts.push_back(middle.substr(0, 9));  // type 16
      parts.push_back(middle.substr(9));     // type 4
      parts.push_back(part(9, std::string(68, 's')));
      std::string bytes = packageFile(parts);

      TestSource source(bytes, kind);
      PackageStream stream(source.fd(), true, nullptr);
      // Unwanted parts inside the expected range, type 16 and a late selector, still enter the
      // digest while passed over.
      want(stream, {1, 4, 9});
      ASSERT_EQ(stream.nextPart(), 1);
      // Leaving the type-1 part consumes its 36 unread data bytes, which the digest covers.
      ASSERT_EQ(stream.nextPart(), 4);
      char first[3];
      ASSERT_EQ(stream.read(first, 3), 3u);  // partly read, the rest is hashed on the way out
      ASSERT_EQ(stream.nextPart(), 9);
      // Finished once the type-9 header is consumed, so the digest ends with that header.
      stream.finishDigest();
      std::string expected = hashOf(c.kind, c.hashed);
      if (c.kind == crypto::Digest::Kind::sha1) expected.replace(20, 12, 12, '\0');
      EXPECT_EQ(digestOf(stream), expected);
      char signature[68];
      ASSERT_TRUE(stream.readUnhashed(signature, 68));
      EXPECT_EQ(std::string(signature, 68), std::string(68, 's'));
      EXPECT_EQ(stream.nextPart(), -1);
    }
  }
}

TEST(PackageStreamTest, ReachingTheEndFinishesTheHash) {
  TestSource empty(fileHeader(packageMagic, 0), SourceKind::pipe);
  PackageStream stream(empty.fd(), true, nullptr);
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(stream.nextPart(), -1);
  EXPECT_TRUE(stream.failed());
  // No finishDigest call: reaching the end finished the SHA-1 of nothing.
  std::string expected = hashOf(crypto::Digest::Kind::sha1, "");
  expected.replace(20, 12, 12, '\0');
  EXPECT_EQ(digestOf(stream), expected);

  std::string bytes = packageFile({part(2, "abc")});
  TestSource source(bytes, SourceKind::file);
  // No type is wanted, so nextPart consumes the only part and reaches the end.
  PackageStream unwanted(source.fd(), true, nullptr);
  EXPECT_EQ(unwanted.nextPart(), -1);
  // The 9 bytes after the file header: the part's 6-byte header and its 3 data bytes.
  expected = hashOf(crypto::Digest::Kind::sha1, bytes.substr(8));
  expected.replace(20, 12, 12, '\0');
  EXPECT_EQ(digestOf(unwanted), expected);  // the unwanted part entered the digest
}

TEST(PackageStreamTest, DigestBufferStartsZeroed) {
  TestSource source(packageFile({part(1, "x")}), SourceKind::file);
  PackageStream stream(source.fd(), true, nullptr);
  EXPECT_EQ(digestOf(stream), std::string(32, '\0'));
}

TEST(PackageStreamTest, BadOpeningsStopEveryWalk) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t magic;
  } cases[] = {
      {"empty", "", unreadableMagic},
      {"seven bytes", fileHeader(packageMagic, 0).substr(0, 7), unreadableMagic},
      {"bad magic", fileHeader(0x12345678, 6) + part(1, ""), 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource source(c.bytes, SourceKind::pipe);
    PackageStream stream(source.fd(), true, nullptr);
    stream.addWantedType(1);
    EXPECT_EQ(stream.magic(), c.magic);
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(stream.nextPart(), -1);
    EXPECT_EQ(stream.nextPart(), -1);
  }
  // alternateMagic is accepted like packageMagic; its length field 6 matches the empty type-1
  // part.
  TestSource alternate(fileHeader(alternateMagic, 6) + part(1, ""), SourceKind::pipe);
  PackageStream stream(alternate.fd(), true, nullptr);
  stream.addWantedType(1);
  EXPECT_EQ(stream.magic(), alternateMagic);
  EXPECT_EQ(stream.nextPart(), 1);
}

TEST(PackageStreamTest, LengthFieldThatDisagreesOnlyChangesTheTotal) {
  // The body is 15 bytes, so these undercount, overcount and wrap: 0xFFFFFFF8 + 8 is 0 in 32 bits.
  for (uint32_t lengthField : {0u, 3u, 100000u, 0xFFFFFFF8u}) {
    SCOPED_TRACE(lengthField);
    std::string bytes = fileHeader(packageMagic, lengthField) + part(1, "a") + part(4, "bb");
    TestSource source(bytes, SourceKind::file);
    PackageStream stream(source.fd(), false, nullptr);
    want(stream, {1, 4});
    EXPECT_EQ(stream.totalSize(), lengthField + 8);
    EXPECT_EQ(stream.nextPart(), 1);
    EXPECT_EQ(stream.nextPart(), 4);
    EXPECT_EQ(readAll(stream), "bb");
    EXPECT_EQ(stream.nextPart(), -1);
  }
}

// For every truncation point: exactly the parts whose 6-byte header is complete are
// returned, each delivers what is left of its data, and the walk ends with eof and fail.
TEST(PackageStreamTest, TruncationAnywhereEndsTheWalkCleanly) {
  // Spans: type 1 at 8 to 50, unwanted type 8 at 50 to 64, type 3 at 64 to 74, type 9 at 74 to 90.
  std::vector<std::string> parts = {part(1, std::string(36, 'h')), part(8, "unwanted"), part(3, "list"),
                                    part(9, std::string(10, 's'))};
  std::string bytes = packageFile(parts);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (SourceKind kind : sourceKinds) {
      for (bool hashing : {false, true}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut << " " << sourceName(kind) << " hashing " << hashing);
        TestSource source(bytes.substr(0, cut), kind);
        PackageStream stream(source.fd(), hashing, nullptr);
        want(stream, {1, 3, 9});
        if (cut < 8) {
          EXPECT_EQ(stream.magic(), unreadableMagic);
          EXPECT_EQ(stream.nextPart(), -1);
          continue;
        }
        size_t offset = 8;
        for (const std::string& p : parts) {
          int type = readU16Le(reinterpret_cast<const uint8_t*>(p.data()));
          size_t end = offset + p.size();
          bool wanted = type != 8;
          // A cut header ends the walk, and so does a cut unwanted part, which nextPart consumes
          // into the end. Example: cut 55 lies inside the type-8 part, so after part 1 the next
          // call returns -1.
          if (cut < offset + 6 || (!wanted && cut < end)) {
            EXPECT_EQ(stream.nextPart(), -1);
            break;
          }
          if (!wanted) {
            offset = end;
            continue;
          }
          ASSERT_EQ(stream.nextPart(), type);
          std::string data = readAll(stream);
          // Example: cut 72 in the type-3 part (64 to 74) leaves the data from 70 up to 72, so
          // "li".
          EXPECT_EQ(data, p.substr(6, std::min(end, cut) - offset - 6));
          // A part cut in its data made readAll's read short, which set eof and fail.
          if (cut < end) {
            EXPECT_TRUE(stream.failed());
            EXPECT_EQ(stream.nextPart(), -1);
            break;
          }
          offset = end;
        }
        EXPECT_EQ(stream.nextPart(), -1);
        EXPECT_TRUE(stream.failed());
      }
    }
  }
}

// Reads, takes, skips and the unhashed signature all reach the tee once, in file order, and
// everything but the signature reaches the digest.
TEST(PackageStreamTest, TeeGetsAVerbatimCopy) {
  std::string big(300000, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  // Part 5 is unwanted and never read, yet must still reach both the tee and the digest.
  std::string bytes = packageFile({part(1, "header-bytes"), part(5, "skipped"), part(4, big), part(9, "sig-rest")});
  for (SourceKind kind : sourceKinds) {
    SCOPED_TRACE(sourceName(kind));
    TestSource source(bytes, kind);
    StringSink tee;
    PackageStream stream(source.fd(), true, &tee);
    want(stream, {1, 4, 9});
    ASSERT_EQ(stream.nextPart(), 1);
    char head[6];
    ASSERT_EQ(stream.read(head, 6), 6u);
    EXPECT_EQ(std::string(head, 6), "header");
    EXPECT_TRUE(stream.skip(2));
    EXPECT_EQ(stream.partRemaining(), 4u);

    ASSERT_EQ(stream.nextPart(), 4);
    std::string data(1000, '\0');
    ASSERT_EQ(stream.read(data.data(), data.size()), data.size());
    // The second thousand bytes are skipped, so data misses big[1000] to big[1999].
    ASSERT_TRUE(stream.skip(1000));
    // take can return fewer bytes than asked, so this loops until 299000 bytes, all but the
    // skipped thousand, are in.
    while (data.size() < big.size() - 1000) {
      std::span<const uint8_t> piece = stream.take(big.size());
      ASSERT_FALSE(piece.empty());
      data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    EXPECT_TRUE(stream.take(1).empty());  // the part's end
    EXPECT_EQ(data, big.substr(0, 1000) + big.substr(2000));

    ASSERT_EQ(stream.nextPart(), 9);
    stream.finishDigest();
    size_t headerAt = 8;
    // The type-9 part is the last 14 bytes: 6 of header and 8 of "sig-rest".
    size_t sigAt = bytes.size() - 14;
    // The digest runs from the first part's header through the signature header, skipped and
    // unwanted bytes included.
    std::string expected = hashOf(crypto::Digest::Kind::sha1, bytes.substr(headerAt, sigAt + 6 - headerAt));
    expected.replace(20, 12, 12, '\0');
    EXPECT_EQ(digestOf(stream), expected);
    char sig[3];
    ASSERT_TRUE(stream.readUnhashed(sig, 3));
    // nextPart consumes the 5 unread signature bytes, which the tee needs for an exact copy.
    EXPECT_EQ(stream.nextPart(), -1);
    EXPECT_EQ(tee.text, bytes);
  }
}

// Without hashing and tee a skip may seek the file; with either it reads through. Either way
// it lands on the same byte, and a skip past the part fails.
TEST(PackageStreamTest, SkipLandsOnTheSameByteWhateverTheSource) {
  std::string big(600000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  std::string bytes = packageFile({part(4, big), part(9, "end")});
  for (SourceKind kind : sourceKinds) {
    for (bool hashing : {false, true}) {
      SCOPED_TRACE(testing::Message() << sourceName(kind) << " hashing " << hashing);
      TestSource source(bytes, kind);
      PackageStream stream(source.fd(), hashing, nullptr);
      want(stream, {4, 9});
      ASSERT_EQ(stream.nextPart(), 4);
      char c[4];
      // In a file without hashing this may seek; a pipe or hashing reads through.
      ASSERT_TRUE(stream.skip(500000));
      ASSERT_EQ(stream.read(c, 4), 4u);
      EXPECT_EQ(std::string(c, 4), big.substr(500000, 4));
      EXPECT_EQ(stream.positionInFile(), 8u + 6 + 500004);
      // Only 99996 bytes remain in the part, so asking for 600000 fails.
      EXPECT_FALSE(stream.skip(big.size()));  // beyond the part
      EXPECT_TRUE(stream.failed());
      // The failed skip consumed up to the part's end and no further: after clear() the next part
      // comes whole.
      EXPECT_EQ(stream.partRemaining(), 0u);
      stream.clear();
      ASSERT_EQ(stream.nextPart(), 9);
      EXPECT_EQ(readAll(stream), "end");
    }
  }
}

TEST(PackageStreamTest, ReadUnhashedNeedsEveryByte) {
  TestSource source(packageFile({part(9, "0123456789")}), SourceKind::pipe);
  StringSink tee;
  PackageStream stream(source.fd(), true, &tee);
  stream.addWantedType(9);
  ASSERT_EQ(stream.nextPart(), 9);
  char out[11];
  // Asking one byte more than the part holds fails and consumes nothing.
  EXPECT_FALSE(stream.readUnhashed(out, 11));
  EXPECT_EQ(stream.partRemaining(), 10u);
  ASSERT_TRUE(stream.readUnhashed(out, 10));
  EXPECT_EQ(std::string(out, 10), "0123456789");
  EXPECT_EQ(stream.partRemaining(), 0u);
  // The unhashed bytes are copied to the tee even though the digest skips them.
  EXPECT_EQ(tee.text.substr(tee.text.size() - 10), "0123456789");
}

}  // namespace
}  // namespace package
