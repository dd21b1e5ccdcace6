// An upgrade's extraction keeps an installed file whose data are equal, and stages every other.
#include "engine/unchangedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "engine/extract.h"
#include "platform/fileSystem.h"
#include "staging/stagedFile.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSource.h"

namespace {

using package::PackageStream;

using testsupport::SourceKind;
using testsupport::TempDir;
using testsupport::TestPackage;
using testsupport::TestSource;

// More than one piece of comparison, so that a difference can lie beyond the first.
std::string largeData() {
  std::string data(200000, '\0');
  uint32_t x = 7;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return data;
}

class UnchangedFileTest : public testing::Test {
 public:  // the cases' steps reach the fixture through a reference
  void SetUp() override {
    ASSERT_EQ(fs.mkdir("/flash", 0755), 0);
    ASSERT_EQ(fs.mkdir("/flash/bin", 0755), 0);
    ASSERT_EQ(fs.mkdir("/ram", 0755), 0);
  }

  // The installed file as the replaced version left it.
  void install(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::ofstream(fs.resolve(path), std::ios::binary) << data;
    ASSERT_EQ(::chmod(fs.resolve(path).c_str(), mode), 0);
  }

  ino_t inode(const std::string& path) {
    struct stat st;
    return fs.lstat(path, st) == 0 ? st.st_ino : 0;
  }

  // Extracts the package as an upgrade of a version that listed replaced, after staging the
  // removal of each of them as replacing that version does (and then what prepare stages).
  bool upgrade(const TestPackage& package, const PathSet& replaced,
               const std::function<void(UnchangedFileTest&)>& prepare = nullptr) {
    for (const std::string& path : replaced) stageRemoval(manifest, path);
    if (prepare) prepare(*this);
    source = std::make_unique<TestSource>(package.bytes(), SourceKind::pipe);
    stream = std::make_unique<PackageStream>(source->fd(), true, nullptr);
    for (int t : {1, 4, 9}) stream->addWantedType(t);
    EXPECT_EQ(stream->nextPart(), 1);
    EXPECT_EQ(stream->nextPart(), 4);
    return extractFiles(console, record, manifest, *stream, 0, &replaced);
  }

  // What the Manifest holds for target: "kept" (nothing), "removed", or the staged data.
  std::string pending(const std::string& target) {
    auto it = manifest.changes.find(target);
    if (it == manifest.changes.end()) return "kept";
    if (it->second.kind == ChangeKind::remove) return "removed";
    if (it->second.kind != ChangeKind::stagedMove) return "other";
    std::ifstream in(fs.resolve(it->second.source), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  platform::StringSink out;
  Console console{out};
  TempDir root;
  platform::RealFileSystem fs{root.path()};
  platform::ScopedFileSystem scope{fs};
  PackageRecord record{"test"};
  Manifest manifest;
  std::unique_ptr<TestSource> source;
  std::unique_ptr<PackageStream> stream;
};

TEST_F(UnchangedFileTest, EqualFilesStayAndEveryOtherIsStaged) {
  const std::string big = largeData();
  std::string bigChanged = big;
  bigChanged[150000] ^= 1;  // beyond the first piece compared
  using Step = std::function<void(UnchangedFileTest&)>;
  const Step linkToEqualFile = [](UnchangedFileTest& t) {
    t.install("/flash/bin/real", "same data");
    ASSERT_EQ(t.fs.unlink("/flash/bin/f"), 0);
    ASSERT_EQ(t.fs.symlink("real", "/flash/bin/f"), 0);
  };
  const Step directory = [](UnchangedFileTest& t) {
    ASSERT_EQ(t.fs.unlink("/flash/bin/f"), 0);
    ASSERT_EQ(t.fs.mkdir("/flash/bin/f", 0755), 0);
  };
  const Step writtenAgain = [](UnchangedFileTest& t) {
    openStagedFile(t.manifest, "/flash/bin/f", 5, 0100644).write("other");
  };
  const Step directoryRemoved = [](UnchangedFileTest& t) {
    putChange(t.manifest, "/flash/bin", Change{ChangeKind::remove, ""});
  };
  struct Case {
    const char* name;
    std::string installed;
    mode_t installedMode;
    std::string entry;
    uint32_t entryMode;
    bool listed;  // by the replaced version
    Step changeTree;  // before the upgrade
    Step stage;       // after the removals that replacing the version staged
    bool kept;
  } cases[] = {
      {"equal", "same data", 0644, "same data", 0100644, true, nullptr, nullptr, true},
      {"equal and large", big, 0755, big, 0100755, true, nullptr, nullptr, true},
      {"equal and empty", "", 0644, "", 0100644, true, nullptr, nullptr, true},
      {"one byte changed", "same data", 0644, "same dada", 0100644, true, nullptr, nullptr, false},
      {"one byte changed far in", big, 0644, bigChanged, 0100644, true, nullptr, nullptr, false},
      {"longer", "same data", 0644, "same data!", 0100644, true, nullptr, nullptr, false},
      {"shorter", "same data", 0644, "same dat", 0100644, true, nullptr, nullptr, false},
      {"mode changed", "same data", 0644, "same data", 0100755, true, nullptr, nullptr, false},
      {"not listed by the replaced version", "same data", 0644, "same data", 0100644, false, nullptr, nullptr, false},
      {"a link to an equal file", "", 0644, "same data", 0100644, true, linkToEqualFile, nullptr, false},
      {"a directory", "", 0644, "same data", 0100644, true, directory, nullptr, false},
      {"written again in this run", "same data", 0644, "same data", 0100644, true, nullptr, writtenAgain, false},
      {"its directory goes away", "same data", 0644, "same data", 0100644, true, nullptr, directoryRemoved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discardManifest(manifest);
    record.files.clear();
    fs.unlink("/flash/bin/f");
    fs.rmdir("/flash/bin/f");
    fs.unlink("/flash/bin/real");
    install("/flash/bin/f", c.installed, c.installedMode);
    if (c.changeTree) c.changeTree(*this);
    const ino_t before = inode("/flash/bin/f");
    PathSet replaced;
    if (c.listed) replaced.insert("/flash/bin/f");
    ASSERT_TRUE(
        upgrade(TestPackage().addFile("bin/f", c.entry, c.entryMode).addFile("bin/g", "new"), replaced, c.stage));
    EXPECT_EQ(record.files, (std::set<std::string>{"/flash/bin/f", "/flash/bin/g"}));
    EXPECT_EQ(pending("/flash/bin/f"), c.kept ? "kept" : c.entry);
    EXPECT_EQ(pending("/flash/bin/g"), "new");
    EXPECT_EQ(inode("/flash/bin/f"), before);  // nothing touches the installed file before the commit
    EXPECT_TRUE(console.messages.empty());
  }
}

// The installer's new files are its own; a file of another owner is written anew, so that
// the tree after the commit is the one a full rewrite gives.
TEST_F(UnchangedFileTest, FileOfAnotherOwnerIsStaged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  install("/flash/bin/f", "same data");
  ASSERT_EQ(::chown(fs.resolve("/flash/bin/f").c_str(), 1, 1), 0);
  ASSERT_TRUE(upgrade(TestPackage().addFile("bin/f", "same data"), {"/flash/bin/f"}));
  EXPECT_EQ(pending("/flash/bin/f"), "same data");
}

// Two entries for one path: the later one decides, as when every entry is written.
TEST_F(UnchangedFileTest, LaterEntryForThePathDecides) {
  install("/flash/bin/f", "old");
  ASSERT_TRUE(upgrade(TestPackage().addFile("bin/f", "old").addFile("bin/f", "new"), {"/flash/bin/f"}));
  EXPECT_EQ(pending("/flash/bin/f"), "new");
  discardManifest(manifest);
  ASSERT_TRUE(upgrade(TestPackage().addFile("bin/f", "new").addFile("bin/f", "old"), {"/flash/bin/f"}));
  EXPECT_EQ(pending("/flash/bin/f"), "old");
}

}  // namespace
