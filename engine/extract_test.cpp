/*
 * Tests of extraction: each builds a package with TestPackage, runs extractFiles over its file
 * container through a hashing PackageStream, then checks record.files, the staged copies in the
 * Manifest, their modes and the console's messages. The fixture roots the platform's file system
 * in a temporary directory, so every "/flash" path of a test lies inside it. The free functions
 * entryRefusal, isDatabaseEntryName and entryDestination are also checked directly. A
 * FailingFileSystem put in scope over the fixture's own makes creating or writing a staged file
 * fail with a chosen errno.
 */
#include "engine/extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "package/names.h"
#include "platform/fileSystem.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSource.h"

namespace {

using package::PackageStream;

using pkgwriter::ContainerEntry;
using testsupport::SourceKind;
using testsupport::TempDir;
using testsupport::TestPackage;
using testsupport::TestSource;

// Deflates pieces one after the other, each ended by a full flush, so that a corrupt byte at
// a piece boundary is met exactly after everything before it has been inflated. boundaries
// receives the compressed offset where each piece after the first begins.
std::string deflatePieces(const std::vector<std::string>& pieces, std::vector<size_t>& boundaries) {
  // Zeroed, so zlib uses its default allocators; level 0 emits stored blocks, which keeps every
  // piece's bytes unchanged and byte-aligned in the output.
  z_stream zs = {};
  deflateInit(&zs, 0);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Taken before the piece is deflated, so it is the offset of the first block header of piece
    // i.
    if (i > 0) boundaries.push_back(out.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    zs.avail_in = static_cast<uInt>(pieces[i].size());
    // A full flush ends the piece on a byte boundary and resets the dictionary, so the byte there
    // starts a fresh block; only the last piece ends the stream and gets its check value.
    int flush = i + 1 == pieces.size() ? Z_FINISH : Z_FULL_FLUSH;
    char buffer[65536];
    // deflate may still hold output when the buffer fills, so it is called again until a call
    // leaves room in the buffer.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

class ExtractTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fs.mkdir("/flash", 0755), 0);
    ASSERT_EQ(fs.mkdir("/ram", 0755), 0);
    // The messages the tests expect name this package "test-7.16".
    record.version = 0x07100000 | ('f' << 8);
  }

  // Runs the extraction over the file container of bytes; true when it succeeded. The
  // stream is left on the container for checks of what follows.
  bool extract(const std::string& bytes) {
    source = std::make_unique<TestSource>(bytes, SourceKind::pipe);
    // true: the stream hashes what it reads, unlike the download scan, which passes false.
    stream = std::make_unique<PackageStream>(source->fd(), true, nullptr);
    // The header (1) must come first and the container (4) second; extraction starts on part 4,
    // and part 9 lets tests see that the rest of the container was passed over.
    for (int t : {1, 4, 9}) stream->addWantedType(t);
    EXPECT_EQ(stream->nextPart(), 1);
    EXPECT_EQ(stream->nextPart(), 4);
    return extractFiles(console, record, manifest, *stream, deviceVariant);
  }

  // Contents of the temporary file staged for target; "<none>" when nothing is staged.
  std::string staged(const std::string& target) {
    auto it = manifest.changes.find(target);
    if (it == manifest.changes.end() || it->second.kind != ChangeKind::stagedMove) return "<none>";
    // The Manifest keeps paths of the scoped file system; resolve gives the real path under root
    // for std::ifstream.
    std::ifstream in(fs.resolve(it->second.source), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  mode_t stagedMode(const std::string& target) {
    struct stat st;
    // at() throws when target has no change; the mask keeps the permission, setuid, setgid and
    // sticky bits.
    if (fs.stat(manifest.changes.at(target).source, st) != 0) return 0;
    return st.st_mode & 07777;
  }

  std::vector<std::string> messages() const { return console.messages; }

  // Declaration order matters: console writes to out, and fs must exist before scope makes it the
  // file system that the code under test uses.
  platform::StringSink out;
  Console console{out};
  TempDir root;
  platform::RealFileSystem fs{root.path()};
  platform::ScopedFileSystem scope{fs};
  PackageRecord record{"test"};
  int deviceVariant = 0;
  Manifest manifest;
  std::unique_ptr<TestSource> source;
  std::unique_ptr<PackageStream> stream;
};

TEST_F(ExtractTest, StagesRegularFilesForThisDeviceWithTheirModes) {
  TestPackage package;
  package.addFile("bin/tool", "#!/bin/sh\n", 0100755)
      .addFile("/etc/conf", "secret", 0100600)
      .addEntry({040755, 0, "etc", "directory data is passed over"})
      .addEntry({0120777, 0, "lib/link", "target"})
      .addFile("empty", "")
      .addFile("only-on-3", "three", 0100644, 3)
      .addFile("only-on-2", "two", 0100644, 2)
      .addFile("last", "end")
      .signature();
  // Variant 0 takes only the variant-0 files; variant 3 also takes only-on-3. only-on-2, the
  // directory and the symlink are never staged, and each round starts from an empty record and
  // Manifest.
  for (int variant : {0, 3}) {
    SCOPED_TRACE(variant);
    deviceVariant = variant;
    record.files.clear();
    discardManifest(manifest);
    ASSERT_TRUE(extract(package.bytes()));
    std::set<std::string> expected = {"/flash/bin/tool", "/flash/etc/conf", "/flash/empty", "/flash/last"};
    if (variant) expected.insert("/flash/only-on-3");
    EXPECT_EQ(record.files, expected);
    EXPECT_EQ(manifest.changes.size(), expected.size());
    EXPECT_EQ(staged("/flash/bin/tool"), "#!/bin/sh\n");
    EXPECT_EQ(stagedMode("/flash/bin/tool"), 0755u);
    EXPECT_EQ(staged("/flash/etc/conf"), "secret");
    EXPECT_EQ(stagedMode("/flash/etc/conf"), 0600u);
    EXPECT_EQ(staged("/flash/empty"), "");
    EXPECT_EQ(staged("/flash/last"), "end");
    EXPECT_EQ(staged("/flash/only-on-3"), variant ? "three" : "<none>");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(console.progressLine.rfind("installing test-7.16 [", 0), 0u);
    // The entries after the last file are read past by the next nextPart, which lands on part 9.
    EXPECT_EQ(stream->nextPart(), 9);  // the rest of the container is passed over
  }
}

TEST_F(ExtractTest, DestinationsOfEnabledAndDisabledPackages) {
  TestPackage package;
  package.addFile("a/b", "1").addFile("/c/d", "2");
  record.name = "extra";
  ASSERT_TRUE(extract(package.bytes()));
  EXPECT_EQ(record.files, (std::set<std::string>{"/flash/a/b", "/flash/c/d"}));

  record.files.clear();
  record.disabled = true;
  ASSERT_TRUE(extract(package.bytes()));
  EXPECT_EQ(record.files, (std::set<std::string>{"/flash/x/extra/a/b", "/flash/x/extra/c/d"}));
  EXPECT_EQ(staged("/flash/x/extra/c/d"), "2");
  // A leading "/" is not doubled: both spellings give "/flash/x/extra/a/b".
  EXPECT_EQ(entryDestination(record, "/a/b"), entryDestination(record, "a/b"));
}

TEST_F(ExtractTest, LargeFilesArriveWhole) {
  // 1 MiB spans sixteen 64 KiB copy chunks; the fixed seed makes the random halves of each 1000
  // bytes the same on every run.
  std::string big(1 << 20, '\0');
  std::mt19937 random(3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 1000 < 500 ? random() : 'a');
  ASSERT_TRUE(extract(TestPackage().addFile("big", big).addFile("small", "s").bytes()));
  EXPECT_EQ(staged("/flash/big"), big);
  EXPECT_EQ(staged("/flash/small"), "s");
}

TEST_F(ExtractTest, EndOfTheInflatedData) {
  std::string first = pkgwriter::containerEntries({{0100644, 0, "first", "one"}});
  std::string second = pkgwriter::containerEntries({{0100644, 0, "second", "two-two"}});
  struct Case {
    const char* name;
    // The 30-byte header of the raw entry below puts "second" at offsets 30 to 35 and its data at
    // 36 to 42, so the cuts at 10, 32 and 39 fall in the header, the name and the data.
    std::vector<std::string> pieces;  // corrupt byte at the first boundary
    bool ok;
    std::set<std::string> files;
  } cases[] = {
      {"between entries", {first, second}, true, {"/flash/first"}},
      {"inside an entry header", {first + second.substr(0, 10), second.substr(10)}, true, {"/flash/first"}},
      {"inside a name", {first + second.substr(0, 32), second.substr(32)}, false, {"/flash/first"}},
      {"inside the data of a file", {first + second.substr(0, 39), second.substr(39)}, false,
       {"/flash/first", "/flash/second"}},
  };
  // A cut header ends extraction with success; a cut name or cut data of a taken file breaks it.
  // With cut data the destination is already in record.files, since it is added once the staged
  // file opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.files.clear();
    console.messages.clear();
    std::vector<size_t> boundaries;
    std::string compressed = deflatePieces(c.pieces, boundaries);
    // The first byte of the second piece's block header, so everything before the boundary has
    // already been inflated.
    compressed[boundaries[0]] = '\xff';  // a reserved block type
    EXPECT_EQ(extract(TestPackage().rawContainer(compressed).signature().bytes()), c.ok);
    EXPECT_EQ(record.files, c.files);
    if (c.ok) EXPECT_TRUE(messages().empty());
    else EXPECT_EQ(messages(), std::vector<std::string>{"ERROR: installation of test-7.16 failed: broken package"});
  }
}

TEST_F(ExtractTest, EmptyAndTrailingContainers) {
  std::string entries = pkgwriter::containerEntries({{0100644, 0, "f", "data"}});
  struct Case {
    const char* name;
    std::string container;
    size_t files;
  } cases[] = {
      {"inflates to nothing", pkgwriter::compress(""), 0},
      {"empty part", "", 0},
      {"bytes after the zlib stream", pkgwriter::compress(entries) + std::string(100000, 'g'), 1},
      {"not zlib at all", "garbage", 0},
      {"entry data cut by the end of the stream (a skip)", pkgwriter::compress(entries.substr(0, entries.size() - 1)),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.files.clear();
    TestPackage package;
    // This case swaps its container for a directory entry whose data is one byte short: a
    // passed-over entry cut by the end is the end, not a break.
    if (std::string(c.name).find("skip") != std::string::npos) {
      // A directory whose data runs out is a skip that fails: the loop ends with success.
      std::string dir = pkgwriter::containerEntries({{040755, 0, "d", "data"}});
      package.rawContainer(pkgwriter::compress(dir.substr(0, dir.size() - 1)));
    } else {
      package.rawContainer(c.container);
    }
    // Even garbage or an empty part succeeds, with no files staged; the signature is left to judge
    // such a package.
    ASSERT_TRUE(extract(package.signature().bytes()));
    EXPECT_EQ(record.files.size(), c.files);
    EXPECT_EQ(stream->nextPart(), 9);
  }
}

// A name of size bytes whose components are short enough.
std::string longName(size_t size) {
  std::string name;
  while (size - name.size() > 255) name += std::string(200, 'n') + "/";
  return name + std::string(size - name.size(), 'n');
}

TEST_F(ExtractTest, UnsafeNamesMakeThePackageBroken) {
  const std::string names[] = {"", std::string("a\0b", 3), "a\nb", "..", "../etc/passwd", "a/../../b", "bin/..",
                               "/..", "d/", "/", "//", ".", "bin/.", "a//", std::string(256, 'c'),
                               "a/" + std::string(256, 'c') + "/b", longName(4096)};
  for (const std::string& name : names) {
    // The refusal is checked before the regular-file test, so a directory entry with an unsafe
    // name breaks the package as well.
    for (uint32_t mode : {0100644u, 040755u}) {  // also entries that would be passed over
      SCOPED_TRACE(testing::Message() << '"' << name << "\" mode " << std::oct << mode);
      discardManifest(manifest);
      record.files.clear();
      console.messages.clear();
      EXPECT_FALSE(extract(TestPackage().addFile("ok", "1").addEntry({mode, 0, name, "x"}).bytes()));
      EXPECT_EQ(messages(), std::vector<std::string>{"ERROR: installation of test-7.16 failed: broken package"});
      // The file staged before the refused entry stays listed; the package fails as a whole.
      EXPECT_EQ(record.files, std::set<std::string>{"/flash/ok"});
    }
  }
  for (std::string fine : {"..a", "a..", "...", "a/.b/c", "./a", "a//b", "./a/./b"}) {
    EXPECT_FALSE(package::isUnsafeEntryName(fine)) << fine;
  }
  EXPECT_FALSE(package::isUnsafeEntryName(std::string(255, 'c') + "/" + std::string(255, 'd')));
  EXPECT_FALSE(package::isUnsafeEntryName(longName(4095)));
}

// Files of the package database are the installer's own, whatever the spelling of the path,
// and also for a package installed disabled (its files would move there when enabled).
TEST_F(ExtractTest, EntriesInThePackageDatabaseMakeThePackageBroken) {
  // Empty and "." components do not hide the database; the disabled round shows the bound holds
  // under "/flash/x/test" too.
  for (const char* name : {"var/pdb/other/version", "/var/pdb/test/files", "var//pdb/x", "./var/./pdb/x", "var/pdb"}) {
    for (bool disabled : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (disabled ? " disabled" : ""));
      discardManifest(manifest);
      record.files.clear();
      record.disabled = disabled;
      console.messages.clear();
      EXPECT_FALSE(extract(TestPackage().addFile("ok", "1").addFile(name, "forged").bytes()));
      EXPECT_EQ(messages(), std::vector<std::string>{"ERROR: installation of test-7.16 failed: broken package"});
      EXPECT_EQ(record.files.size(), 1u);
    }
  }
  for (const char* fine : {"var/pdbx/a", "var/pd/b", "xvar/pdb/a", "var", "pdb/var/a"}) {
    EXPECT_FALSE(isDatabaseEntryName(fine)) << fine;
  }
  // Only regular files are refused there: a directory entry "var/pdb" is passed over, and
  // "var/pdbx" is another directory.
  EXPECT_TRUE(extract(TestPackage().addEntry({040755, 0, "var/pdb", ""}).addFile("var/pdbx/a", "1").bytes()));
}

// A name length near 65535 is refused from the entry header alone: no destination can be that long.
TEST_F(ExtractTest, NameLongerThanAPathMakesThePackageBroken) {
  // Bytes 0 and 1 hold the mode low byte first, bytes 28 and 29 the name length; no name follows,
  // since the length alone exceeds longestEntryName.
  std::string entry(30, '\0');
  entry[0] = '\xA4';
  entry[1] = '\x81';  // 0100644
  entry[28] = '\xFF';
  entry[29] = '\xFF';  // 65535
  EXPECT_FALSE(extract(TestPackage().rawContainer(pkgwriter::compress(entry)).bytes()));
  EXPECT_EQ(messages(), std::vector<std::string>{"ERROR: installation of test-7.16 failed: broken package"});
  // Refused from the header, nothing is staged.
  EXPECT_TRUE(manifest.empty());
}

// pkgtool build names the reason each refused entry gives; one name per rule, and the bound on
// a name's length follows the package's place (longer by "/x/<name>" when installed disabled).
TEST(EntryRefusalTest, EveryRuleGivesItsReason) {
  PackageRecord enabled("test"), disabled("test");
  disabled.disabled = true;
  const std::string fitsEnabledOnly = longName(longestEntryName(enabled));
  // The disabled bound is shorter by "/x/test", seven bytes, so a name that just fits the enabled
  // place is too long there.
  ASSERT_GT(fitsEnabledOnly.size(), longestEntryName(disabled));
  struct Case {
    std::string name;
    bool isRegularFile;
    const PackageRecord& record;
    const char* reason;  // null: taken
  } cases[] = {
      {"bin/tool", true, enabled, nullptr},
      {"", true, enabled, "is empty"},
      {"a\nb", true, enabled, "holds a newline, which would break the files list"},
      {std::string("a\0b", 3), false, enabled, "holds a NUL byte"},
      {"a/../b", false, enabled, "has a \"..\" component, which could leave the package's place"},
      {"d/", true, enabled, "names a directory (it ends in \"/\" or \".\")"},
      {"a/" + std::string(256, 'c'), true, enabled, "has a component longer than 255 bytes"},
      {longName(4096), true, enabled, "is longer than 4095 bytes"},
      {fitsEnabledOnly, true, enabled, nullptr},
      {fitsEnabledOnly, true, disabled, "is too long for a path on the device, with the package's place in front"},
      {"var/pdb/x/version", true, disabled,
       "lies in the package database (/flash/var/pdb), which is the installer's own"},
      {"var/pdb/x", false, enabled, nullptr},  // a directory entry is passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.name.substr(0, 40) << '"');
    const char* reason = entryRefusal(c.record, c.name, c.isRegularFile);
    EXPECT_EQ(reason ? std::string(reason) : "(taken)", c.reason ? std::string(c.reason) : "(taken)");
  }
}

// Fails to create temporary files with a chosen errno, or hands out /dev/full.
class FailingFileSystem : public platform::RealFileSystem {
 public:
  using RealFileSystem::RealFileSystem;
  int mkstemp(std::string& path) override {
    if (fullDevice) {
      // The last six bytes are replaced, presumably the template's placeholder; writes to
      // /dev/full fail with ENOSPC.
      path.replace(path.size() - 6, 6, "FULL00");
      return ::open("/dev/full", O_WRONLY);
    }
    // Every creation fails with the errno of the current case.
    errno = failWith;
    return -1;
  }
  int failWith = 0;
  bool fullDevice = false;
};

TEST_F(ExtractTest, CreationAndWriteFailuresAreReportedByErrno) {
  FailingFileSystem failing(root.path());
  // Put in scope over the fixture's file system for this test only.
  platform::ScopedFileSystem failingScope(failing);
  struct Case {
    int failWith;
    bool fullDevice;
    const char* message;
  } cases[] = {
      {ENOSPC, false, "ERROR: installation of test-7.16 failed: disk is too small"},
      {EIO, false, "ERROR: installation of test-7.16 failed: disk error"},
      {EACCES, false, "ERROR: installation of test-7.16 failed: could not create /bin/tool: Permission denied"},
      {0, true, "ERROR: installation of test-7.16 failed: disk is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    failing.failWith = c.failWith;
    failing.fullDevice = c.fullDevice;
    console.messages.clear();
    EXPECT_FALSE(extract(TestPackage().addFile("/bin/tool", std::string(1000, 'x')).bytes()));
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
  }
}

}  // namespace
