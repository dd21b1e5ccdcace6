/*
 * Checks the package writer against the installer's own reader. The digest buffers that
 * signatureSlots finds must equal what a PackageStream computes while reading the same bytes, and
 * signFile must write the signer's bytes only into signature data. A header built here must read
 * back through readHeader. Version texts must round-trip through parseVersion and versionText, and
 * collectTree must give sorted entries with modes and link targets. The streamed writer
 * (writePackageFile, then signFileInPlace) must produce exactly the bytes of assemble plus
 * signFile, for a package and for a bundle.
 */
#include "tools/pkgwriter/pkgwriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "package/header.h"
#include "platform/files.h"
#include "tools/pkgwriter/packageFile.h"
#include "package/stream.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/testSource.h"

namespace pkgwriter {
namespace {

using testsupport::SourceKind;
using testsupport::TempDir;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TestSource;

// The digest buffers the installer's stream holds at each signature part, read the way the
// install transaction reads: wanted types of the install path, signature taken unhashed.
std::vector<std::string> streamDigests(const std::string& file) {
  // A pipe source gives the stream forward reads only, so the digests come from a single pass over
  // the file.
  TestSource source(file, SourceKind::pipe);
  package::PackageStream stream(source.fd(), true, nullptr);
  // The wanted types copy the install transaction's list; type 9, the signature part, is among
  // them so the loop below stops at every signature.
  for (int t : {1, 18, 20, 16, 3, 19, 17, 21, 4, 9}) stream.addWantedType(t);
  std::vector<std::string> digests;
  for (int type = stream.nextPart(); type >= 0; type = stream.nextPart()) {
    if (type != 9) continue;
    // The digest is finished at the signature header, before any signature byte is read, which is
    // the same end point as SignatureSlot's range [digestBegin, dataOffset).
    stream.finishDigest();
    digests.emplace_back(reinterpret_cast<const char*>(stream.digest()), 32);
    uint8_t signature[132];
    // signatureReadSize turns the part length into the byte count read into this buffer; reading
    // it unhashed keeps the signature bytes out of any later digest, as signFile needs.
    size_t size = package::signatureReadSize(stream.partLength());
    EXPECT_TRUE(stream.readUnhashed(signature, size));
  }
  return digests;
}

// Copies all 32 bytes of each slot's buffer, zero tail included, so the comparison with
// streamDigests is byte for byte.
std::vector<std::string> slotDigests(const std::string& file) {
  std::vector<std::string> digests;
  for (const SignatureSlot& slot : signatureSlots(file))
    digests.emplace_back(reinterpret_cast<const char*>(slot.digest), 32);
  return digests;
}

TEST(SignatureSlotsTest, MatchWhatTheStreamComputes) {
  TestPackage plain;
  plain.name("plain").dep("system").addFile("a", "1").signature(68);
  // Copying plain keeps its dependency and file, so before and after differ from it only in name,
  // hash selector and signature size.
  TestPackage before = TestPackage(plain).name("before").selector(HashSelector::beforeHeader).signature(132);
  TestPackage after = TestPackage(plain).name("after").selector(HashSelector::afterHeader).signature(200);
  struct Case {
    const char* name;
    std::string file;
    // One flag per expected slot, in file order. In the second bundle the third member is plain
    // yet expected SHA-256: the switch made at a type-25 header lasts from there on, while each
    // type-1 header restarts only the digest range. No bundle signature is requested, so the slot
    // count equals the member count.
    std::vector<bool> sha256;
  } cases[] = {
      {"sha1", plain.bytes(), {false}},
      {"selector before the header", before.bytes(), {true}},
      {"selector after the header", after.bytes(), {true}},
      {"bundle, selector in the second member", TestBundle().member(plain).member(before).member(plain).bytes(),
       {false, true, true}},
      {"bundle, selector before the bundle",
       TestBundle().selector(HashSelector::beforeHeader).defaultDisabled("plain").member(plain).member(plain).bytes(),
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SignatureSlot> slots = signatureSlots(c.file);
    ASSERT_EQ(slots.size(), c.sha256.size());
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].sha256, c.sha256[i]);
    // The central check: every digest computed offline must equal what the installer's stream
    // holds at the same signature part.
    EXPECT_EQ(slotDigests(c.file), streamDigests(c.file));
    // The SHA-1 form leaves the last 12 bytes of the buffer zero.
    for (const SignatureSlot& s : slots) {
      if (!s.sha256) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.digest) + 20, 12), std::string(12, '\0'));
      }
    }
  }
}

TEST(SignatureSlotsTest, SignFilePlacesTheSignersBytes) {
  std::string file = TestBundle().member(TestPackage().name("a").signature(68)).member(TestPackage().name("b").signature(132)).bytes();
  std::string before = file;
  std::vector<size_t> sizes;
  // The signer returns 20 bytes, fewer than either slot needs, so signFile has to pad with zeros;
  // sizes records the call order, first member first.
  ASSERT_TRUE(signFile(file, [&](const SignatureSlot& slot) {
    sizes.push_back(slot.length);
    return std::string(reinterpret_cast<const char*>(slot.digest), 20);
  }));
  EXPECT_EQ(sizes, (std::vector<size_t>{68, 132}));
  std::vector<SignatureSlot> slots = signatureSlots(file);
  ASSERT_EQ(slots.size(), 2u);
  for (const SignatureSlot& slot : slots) {
    EXPECT_EQ(file.substr(slot.dataOffset, 20), std::string(reinterpret_cast<const char*>(slot.digest), 20));
    EXPECT_EQ(file.substr(slot.dataOffset + 20, slot.length - 20), std::string(slot.length - 20, '\0'));
  }
  EXPECT_EQ(slotDigests(file), slotDigests(before));  // signature bytes are outside every digest
  // An empty signer result means failure.
  EXPECT_FALSE(signFile(file, [](const SignatureSlot&) { return std::string(); }));
  // One byte more than the slot holds is refused as well.
  EXPECT_FALSE(signFile(file, [](const SignatureSlot& s) { return std::string(s.length + 1, 'x'); }));
}

TEST(SignatureSlotsTest, DigestRangesRunFromTheRestartToTheSignatureHeader) {
  TestPackage package;
  package.name("p").signature(68);
  std::string file = package.bytes();
  std::vector<SignatureSlot> slots = signatureSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  // 8 is the size of the file header, so with no selector the digest starts at the type-1 header
  // part.
  EXPECT_EQ(slots[0].digestBegin, 8u);
  // The signature part is the last part, so its 68 data bytes end the file.
  EXPECT_EQ(slots[0].dataOffset, file.size() - 68);
  // Dropping the last byte leaves the signature part short, and then no slot is returned at all.
  EXPECT_TRUE(signatureSlots(file.substr(0, file.size() - 1)).empty());  // cut short
}

TEST(WriterTest, ReadersAcceptWhatItWrites) {
  // The name is exactly 16 bytes, the most the header keeps, so it must come back whole.
  TestPackage package;
  package.name("sixteen-byte-nam").version(0x07106202).buildTime(5).arch("arm64").note("n");
  package.layout.flags.reset();  // the 32-byte header form
  package.dep("a", 1, 2).provide("b", 0, 0, -3).conflict("c").image("payload");
  TestSource source(package.bytes(), SourceKind::file);
  package::PackageStream stream(source.fd(), true, nullptr);
  for (int t : {1, 16, 23, 3, 19, 17, 21, 4}) stream.addWantedType(t);
  ASSERT_EQ(stream.nextPart(), 1);
  EXPECT_EQ(stream.partLength(), 32u);
  PackageInfo info;
  ASSERT_TRUE(package::readHeader(info, stream));
  EXPECT_EQ(info.name, "sixteen-byte-nam");
  // Without flags the 32-byte header form is written, and the reader reports its flags as 0.
  EXPECT_EQ(info.headerFlags, 0u);
  EXPECT_EQ(info.arch, "arm64");
  EXPECT_EQ(info.note, "n");
  // Any field not passed to dep, provide or conflict reads back as 0; provide's -3 must survive as
  // a negative value.
  EXPECT_EQ(info.deps, (std::vector<PackageRef>{{"a", 1, 2, 0}}));
  EXPECT_EQ(info.provides, (std::vector<PackageRef>{{"b", 0, 0, -3}}));
  EXPECT_EQ(info.conflicts, (std::vector<PackageRef>{{"c", 0, 0, 0}}));
  EXPECT_TRUE(info.isImage);
  // readHeader has consumed the text, list and image parts, so the next wanted part the stream
  // stops at is the type-4 container.
  EXPECT_EQ(stream.nextPart(), 4);
}

TEST(WriterTest, ParsesVersionTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t version;
  } cases[] = {
      {"7.15.3", true, 0x070F6603}, {"7.15", true, 0x070F6600},   {"7.16beta2", true, 0x07106202},
      {"7.16rc", true, 0x07106300}, {"7.1alpha", true, 0x07016100}, {"6.48", true, 0x06306600},
      {"7", false, 0},              {"7.", false, 0},              {"7.16.", false, 0},
      {"7.16gamma1", false, 0},     {"256.1", false, 0},           {"7.16beta2x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PackedVersion v = 0;
    EXPECT_EQ(parseVersion(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.version);
      // Each accepted text is already in the form versionText prints, so the round trip compares
      // equal.
      EXPECT_EQ(versionText(v), c.text);
    }
  }
}

TEST(WriterTest, TreesAreCollectedSortedWithModesAndLinks) {
  TempDir dir;
  std::string root = dir.path();
  ASSERT_EQ(mkdir((root + "/b").c_str(), 0750), 0);
  std::ofstream(root + "/b/file") << "data";
  chmod((root + "/b/file").c_str(), 0741);
  std::ofstream(root + "/a");
  chmod((root + "/a").c_str(), 0640);
  ASSERT_EQ(symlink("b/file", (root + "/c").c_str()), 0);
  std::vector<ContainerEntry> entries;
  std::string error;
  ASSERT_TRUE(collectTree(root, entries, error)) << error;
  // Four entries: a, b, b/file and the link c. Sorting whole relative paths puts b/file right
  // after b.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[0].mode, 0100640u);
  EXPECT_EQ(entries[0].data, "");
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_EQ(entries[1].mode, 040750u);
  EXPECT_EQ(entries[2].name, "b/file");
  EXPECT_EQ(entries[2].mode, 0100741u);
  EXPECT_EQ(entries[2].sourcePath, root + "/b/file");  // read when it is written, not here
  EXPECT_EQ(entries[2].sourceSize, 4u);
  EXPECT_EQ(entries[2].data, "");
  EXPECT_EQ(entries[3].name, "c");
  // Only the type bits are compared for the link.
  EXPECT_EQ(entries[3].mode & 0170000, 0120000u);
  EXPECT_EQ(entries[3].data, "b/file");
  EXPECT_FALSE(collectTree(root + "/missing", entries, error));
}

// The streamed writer gives the in-memory writer's bytes, signed alike, whatever the pieces the
// data come in; a file that changed since the tree was listed fails the write.
TEST(PackageFileTest, StreamedFileEqualsTheOneBuiltInMemory) {
  TempDir dir;
  const std::string tree = dir.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  std::string big;
  // The file is three full chunks plus 17 bytes, so the streamed writer has to end on a partial
  // chunk.
  for (uint32_t x = 1; big.size() < 3 * streamChunkBytes + 17;) big += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::ofstream(tree + "/big", std::ios::binary) << big;
  std::ofstream(tree + "/empty");
  std::ofstream(tree + "/small") << "small";
  PackageSpec layout;
  layout.name = "streamed";
  layout.version = 0x07106600;
  layout.deps = {{"system", 0x07100000, 0, 0}};
  layout.selector = HashSelector::beforeHeader;
  layout.signatureSize = 132;
  std::vector<ContainerEntry> entries;
  std::string error;
  ASSERT_TRUE(collectTree(tree, entries, error)) << error;
  // An inline entry with device variant 3 mixes in-memory data with the file-backed entries from
  // the tree.
  entries.push_back({0100600, 3, "inline", "in memory"});
  layout.files = entries;

  auto writeStreamed = [&](const std::string& name, const PackageSpec& spec, std::string& bytes) {
    platform::UniqueFd fd(::open((dir.path() + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    std::vector<WriteProgress> reports;
    bool written = writePackageFile(fd.get(), spec, [&](const WriteProgress& p) { reports.push_back(p); }, error) &&
                   signFileInPlace(fd.get(), testsupport::testSigner(), error);
    bytes = testsupport::readFile(dir.path() + "/" + name);
    // A failed write or signing returns no reports, which is how the callers below tell failure
    // apart.
    return written ? reports : std::vector<WriteProgress>{};
  };
  std::string streamed;
  std::vector<WriteProgress> reports = writeStreamed("p.npk", layout, streamed);
  ASSERT_FALSE(reports.empty()) << error;
  // assemble adds the file header that the streamed writer also writes before the parts.
  std::string inMemory = assemble({packageParts(layout)});
  ASSERT_TRUE(signFile(inMemory, testsupport::testSigner()));
  EXPECT_EQ(streamed, inMemory);
  // Entries are big, empty, small and inline (4). Their data total is big.size() + 5 + 9, since
  // empty adds nothing, and the total known up front equals what was done.
  EXPECT_EQ(reports.back().entriesDone, 4u);
  EXPECT_EQ(reports.back().bytesDone, big.size() + 5 + 9);
  EXPECT_EQ(reports.back().bytesTotal, reports.back().bytesDone);

  // Appending makes small 7 bytes against the 5 recorded as its sourceSize when the tree was
  // listed, so the second write must fail with this message.
  std::ofstream(tree + "/small", std::ios::app) << "er";
  EXPECT_TRUE(writeStreamed("changed.npk", layout, streamed).empty());
  EXPECT_EQ(error, tree + "/small: changed since the tree was listed");
}

// Signing in place must match signFile for a bundle too: both member signatures (one SHA-1, one
// SHA-256) and the bundle signature that covers them.
TEST(PackageFileTest, SignedInPlaceAsInMemoryAlsoABundle) {
  TempDir dir;
  std::string bundle = TestBundle()
                           .member(TestPackage().name("one").addFile("a", "1").signature(132))
                           .member(TestPackage().name("two").selector(HashSelector::beforeHeader).signature(68))
                           .bundleSignature(132)
                           .bytes();
  std::string path = dir.path() + "/b.npk";
  std::ofstream(path, std::ios::binary) << bundle;
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR));
  std::string error;
  ASSERT_TRUE(signFileInPlace(fd.get(), testsupport::testSigner(), error)) << error;
  ASSERT_TRUE(signFile(bundle, testsupport::testSigner()));
  EXPECT_EQ(testsupport::readFile(path), bundle);
}

}  // namespace
}  // namespace pkgwriter
