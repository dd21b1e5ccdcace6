/*
 * Tests readHeader and readList on files built by the test writer and read through a pipe. The
 * checks cover which fields get filled, which part is current afterwards, which header forms and
 * part orders are tolerated, and which short inputs fail. Each Reading registers a set of wanted
 * part types, steps to the first part and then reads, so the set decides which parts readHeader
 * ever sees.
 */
#include "package/header.h"

#include <gtest/gtest.h>

#include "package/bytes.h"
#include "tests/support/testPackage.h"
#include "tests/support/testPathSet.h"
#include "tests/support/testSource.h"

namespace package {
namespace {

using pkgwriter::assemble;
using pkgwriter::headerData;
using pkgwriter::listData;
using pkgwriter::part;
using testsupport::SourceKind;
using testsupport::TestPackage;
using testsupport::TestSource;
using testsupport::truncateTo;

// Types 24, 2 and 23 are left out, so those text parts are passed over before readHeader sees
// them.
const std::vector<int> installWanted = {1, 18, 20, 16, 3, 19, 17, 21, 4, 9};
// Every type readHeader looks for, so each optional part present becomes current in turn.
const std::vector<int> everyType = {1, 18, 20, 24, 16, 2, 23, 3, 19, 17, 21, 4, 9};
// Leaves out arch, type 2 and the image payload; the out-of-order case below shows the effect.
const std::vector<int> imageWanted = {18, 1, 24, 23, 3, 19, 17};

// nextPart is called once in the constructor so the header part is current, which readHeader
// requires.
struct Reading {
  Reading(const std::string& bytes, const std::vector<int>& wanted = installWanted)
      : source(bytes, SourceKind::pipe), stream(source.fd(), true, nullptr) {
    for (int t : wanted) stream.addWantedType(t);
    stream.nextPart();
  }
  bool read() { return readHeader(info, stream); }

  TestSource source;
  PackageStream stream;
  PackageInfo info;
};

// The image part holds "payload", 7 bytes, so 7 remain unread; the files part follows it.
TEST(ReadHeaderTest, FillsEveryFieldAndStopsAtTheImagePayload) {
  TestPackage package;
  package.name("routing").version(0x07100362).buildTime(1700000000).flags(3).arch("mipsbe").note("a note");
  package.layout.textBeforeArch = std::string("t24\0x", 5);
  package.layout.textAfterArch = "t2";
  package.dep("system", 0x07100000, 0x07110000).provide("ospf", 1, 2, -5).conflict("old").image("payload");
  Reading r(package.addFile("a", "b").bytes(), everyType);
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.info.name, "routing");
  EXPECT_EQ(r.info.version, 0x07100362u);
  EXPECT_EQ(r.info.buildTime, 1700000000u);
  EXPECT_EQ(r.info.headerFlags, 3u);
  EXPECT_EQ(r.info.textBeforeArch, std::string("t24\0x", 5));  // NUL bytes stay
  EXPECT_EQ(r.info.arch, "mipsbe");
  EXPECT_EQ(r.info.textAfterArch, "t2");
  EXPECT_EQ(r.info.note, "a note");
  EXPECT_EQ(r.info.deps, (std::vector<PackageRef>{{"system", 0x07100000, 0x07110000, 0}}));
  EXPECT_EQ(r.info.provides, (std::vector<PackageRef>{{"ospf", 1, 2, -5}}));
  EXPECT_EQ(r.info.conflicts, (std::vector<PackageRef>{{"old", 0, 0, 0}}));
  EXPECT_FALSE(r.info.noFileList);
  EXPECT_TRUE(r.info.isImage);
  EXPECT_EQ(r.stream.currentType(), 21);  // left current and unread
  EXPECT_EQ(r.stream.partRemaining(), 7u);
  EXPECT_EQ(r.stream.nextPart(), 4);
}

// A 34-byte part fails the 4-byte flags read, so the stream is cleared and flags read as 0. Bytes
// past 36 are passed over by nextPart.
TEST(ReadHeaderTest, HeaderFormsAndNames) {
  struct Case {
    const char* name;
    std::string headerPart;
    std::string wantName;
    uint32_t wantFlags;
  } cases[] = {
      {"32 bytes: no flags", part(1, headerData("pkg", 1, 2)), "pkg", 0},
      {"36 bytes", part(1, headerData("pkg", 1, 2, 0x80000001)), "pkg", 0x80000001},
      {"34 bytes: a cut flags field reads as none", part(1, headerData("pkg", 1, 2) + "\x01\x02"), "pkg", 0},
      {"longer: extra bytes passed over", part(1, headerData("pkg", 1, 2, 2) + "extra"), "pkg", 2},
      {"16-byte name without NUL", part(1, headerData("abcdefghijklmnopq", 1, 2, 0)), "abcdefghijklmnop", 0},
      {"NUL at offset 3", part(1, headerData(std::string("abc\0def", 7), 1, 2, 0)), "abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An arch part and an empty files part follow each header; reading "arm" shows the reader
    // stepped past the header correctly.
    Reading r(assemble({c.headerPart, part(16, "arm"), part(4, "")}));
    ASSERT_TRUE(r.read());
    EXPECT_EQ(r.info.name, c.wantName);
    EXPECT_EQ(r.info.headerFlags, c.wantFlags);
    EXPECT_EQ(r.info.arch, "arm");  // the reader stepped on normally
    EXPECT_EQ(r.stream.currentType(), 4);
  }
}

// Each optional part is looked for once, in a fixed order, so one that comes late is never read
// and stays current.
TEST(ReadHeaderTest, AbsentAndOutOfOrderParts) {
  std::string header = part(1, headerData("p", 1, 2, 0));
  std::string deps = part(3, listData({{"d", 0, 0, 0}}));
  {
    SCOPED_TRACE("no arch");
    Reading r(assemble({header, deps, part(4, "")}));
    ASSERT_TRUE(r.read());
    EXPECT_EQ(r.info.arch, "i386");
    EXPECT_EQ(r.info.deps.size(), 1u);
    EXPECT_EQ(r.stream.currentType(), 4);
  }
  {
    SCOPED_TRACE("arch after deps stays current");
    Reading r(assemble({header, deps, part(16, "arm"), part(4, "")}));
    ASSERT_TRUE(r.read());
    EXPECT_EQ(r.info.arch, "i386");
    EXPECT_EQ(r.stream.currentType(), 16);
  }
  {
    SCOPED_TRACE("provides before deps: deps are not read");
    // After provides, the deps turn is already past, so deps stays current and unread.
    Reading r(assemble({header, part(19, listData({{"p", 0, 0, 0}})), deps}));
    ASSERT_TRUE(r.read());
    EXPECT_EQ(r.info.provides.size(), 1u);
    EXPECT_TRUE(r.info.deps.empty());
    EXPECT_EQ(r.stream.currentType(), 3);
  }
  {
    SCOPED_TRACE("stored image readers do not want arch, part 2 or the payload");
    TestPackage package;
    package.arch("arm").image("img");
    package.layout.textAfterArch = "two";
    // Arch, type 2 and the payload are not wanted, so the stream runs to the end (-1) and the
    // defaults stay.
    Reading r(package.bytes(), imageWanted);
    ASSERT_TRUE(r.read());
    EXPECT_EQ(r.info.arch, "i386");
    EXPECT_TRUE(r.info.textAfterArch.empty());
    EXPECT_FALSE(r.info.isImage);
    EXPECT_EQ(r.stream.currentType(), -1);
  }
  {
    SCOPED_TRACE("a bundle header");
    // The flag is set before each read, so the test shows every header read overwrites it.
    Reading r(assemble({part(18, headerData("b", 1, 2, 0)), part(20, listData({})), header}));
    r.info.noFileList = false;
    ASSERT_TRUE(r.read());
    EXPECT_TRUE(r.info.noFileList);
    EXPECT_EQ(r.stream.currentType(), 20);
    PackageInfo member;
    member.noFileList = true;
    ASSERT_EQ(r.stream.nextPart(), 1);
    ASSERT_TRUE(readHeader(member, r.stream));
    EXPECT_FALSE(member.noFileList);
  }
}

TEST(ReadHeaderTest, FailsOnlyWhereItMust) {
  std::string header = part(1, headerData("p", 1, 2, 0));
  std::string twoEntries = listData({{"a", 0, 0, 0}, {"b", 0, 0, 0}});
  // Worked sizes: 8 + 6 + 20 ends 12 bytes short of the 32 fixed bytes. 2 + 32 + 31 gives one
  // whole entry of the two counted. substr(0, 1) cuts even the count. 8 + 42 + 6 + 2 keeps 2 of
  // the note's 4 bytes, which readText returns without a failure.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"not a header first", assemble({part(3, listData({})), header}), false},
      {"fixed bytes short", assemble({part(1, headerData("p", 1, 2).substr(0, 31))}), false},
      {"file ends inside the header", truncateTo(assemble({header}), 8 + 6 + 20), false},
      {"list count 0", assemble({header, part(3, listData({}))}), true},
      {"list shorter than its count", assemble({header, part(19, twoEntries.substr(0, 2 + 32 + 31))}), false},
      {"conflicts list shorter than its count", assemble({header, part(17, twoEntries.substr(0, 1))}), false},
      {"truncated text part is no failure of its own", truncateTo(assemble({header, part(23, "note")}), 8 + 42 + 6 + 2),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading r(c.bytes, everyType);
    EXPECT_EQ(r.read(), c.ok);
  }
}

TEST(ReadHeaderTest, TextGrowsOnlyByWhatTheFileDelivers) {
  // A length field of nearly 4 GiB with ten bytes behind it must not allocate 4 GiB.
  std::string bytes = assemble({part(1, headerData("p", 1, 2, 0))});
  // A type-24 part header claiming 0xFFFFFFF0 bytes, followed by only ten; readText appends chunk
  // by chunk as bytes arrive.
  std::string hostile;
  appendU16Le(hostile, 24);
  appendU32Le(hostile, 0xFFFFFFF0u);
  bytes += hostile + "0123456789";
  Reading r(bytes, everyType);
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.info.textBeforeArch, "0123456789");
  EXPECT_EQ(r.stream.currentType(), -1);
}

// Entries are appended after what the vector held, and bytes past the counted entries ("trailing")
// are ignored. A full 16-byte name, max 0xFFFFFFFF and tag -1 come back unchanged.
TEST(ReadListTest, ReadsEntriesInFileOrder) {
  std::vector<PackageRef> list = {{"exactly-16-bytes", 0x01020304, 0, -1}, {"b", 0, 0xFFFFFFFF, 7}};
  Reading r(assemble({part(20, listData(list) + "trailing")}), {20});
  std::vector<PackageRef> read = {{"kept", 0, 0, 0}};
  ASSERT_TRUE(readList(r.stream, read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "kept");  // appended
  EXPECT_EQ(read[1], list[0]);
  EXPECT_EQ(read[2], list[1]);
}

}  // namespace
}  // namespace package
