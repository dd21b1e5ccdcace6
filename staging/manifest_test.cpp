// The Manifest as a map and as the saved file: puts, discards, the line format and its escapes.
#include "staging/manifest.h"
#include "staging/manifestFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fileSystem.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testManifest.h"
#include "tests/support/tree.h"

namespace {

using testsupport::TempRoot;

// Each test gets a fresh temporary root holding "ram" and "flash", and the scoped file system
// makes "/ram/..." in the code under test resolve to "ram/..." under that root, as the paired
// readManifest and root.readFile calls show.
class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.makeDir("ram"));
    ASSERT_TRUE(root.makeDir("flash"));
  }

  // Returns the map even when the read fails, so a case can check which changes from before a
  // malformed line were kept.
  Manifest readBack(const std::string& text, bool expectedResult) {
    EXPECT_TRUE(root.writeFile("ram/MANIFEST", text));
    Manifest manifest;
    EXPECT_EQ(readManifest(manifest, "/ram/MANIFEST"), expectedResult);
    return manifest;
  }

  // Declared in this order because rooted takes root's path at construction; members are destroyed
  // in reverse order, so scope goes first and the directory goes last.
  TempRoot root;
  platform::RealFileSystem rooted{root.path()};
  platform::ScopedFileSystem scope{rooted};
};

// Lines come out in the map's target order, not in the order of the puts; a stagedMove is written
// as "M", so it reads back as a plain move.
TEST_F(ManifestTest, WrittenFileReadsBackWithStagedMovesAsPlainMoves) {
  Manifest manifest;
  putChange(manifest, "/flash/var/pdb/pkg/", Change{ChangeKind::remove, ""});
  putChange(manifest, "/flash/bin/tool", Change{ChangeKind::link, "/flash/pkg/tool"});
  putChange(manifest, "/flash/pkg/tool", Change{ChangeKind::stagedMove, "/ram/tmpAbC123"});
  // The doubled slash in the source is written and read back unchanged; neither function
  // normalizes paths.
  putChange(manifest, "/flash/var/pdb/image", Change{ChangeKind::move, "/flash/var/pdb//image"});
  putChange(manifest, "/flash/odd", Change{static_cast<ChangeKind>(2), "/never"});  // not a kind: not written
  ASSERT_TRUE(writeManifest(manifest, "/ram/MANIFEST"));
  EXPECT_EQ(root.readFile("ram/MANIFEST"),
            "L /flash/bin/tool /flash/pkg/tool\n"
            "M /flash/pkg/tool /ram/tmpAbC123\n"
            "M /flash/var/pdb/image /flash/var/pdb//image\n"
            "U /flash/var/pdb/pkg/\n");
  // The temporary "MANIFEST.new" is gone because the rename moved it onto the final name.
  EXPECT_FALSE(root.exists("ram/MANIFEST.new"));

  Manifest back;
  ASSERT_TRUE(readManifest(back, "/ram/MANIFEST"));
  manifest.changes.erase("/flash/odd");
  // Reading back turns the stagedMove into a move with the same source, so the expected map is
  // changed to match.
  manifest.changes.insert_or_assign("/flash/pkg/tool", Change{ChangeKind::move, manifest.changes.at("/flash/pkg/tool").source});
  EXPECT_EQ(back.changes, manifest.changes);
}

// Any path the installer can stage survives the file; paths without a space or a backslash
// keep the plain format, so files of either kind read the same.
TEST_F(ManifestTest, PathsWithSpacesBackslashesAndLineBreaksRoundTrip) {
  // The empty path is included too, so its remove target is "" and its other targets are "/moved"
  // and "/link".
  const std::string paths[] = {
      "/flash/a b", "/flash/a\\b", "/flash/a\\sb", "/flash/end\\", " /lead", "/two  spaces ",
      "/flash/line\nbreak", "\\n", "/flash/tab\there", "",
  };
  Manifest manifest;
  int n = 0;
  for (const std::string& path : paths) {
    std::string other = "/ram/src " + std::to_string(n++) + path;
    putChange(manifest, path + "/moved", Change{ChangeKind::move, other});
    putChange(manifest, path + "/link", Change{ChangeKind::link, path});
    putChange(manifest, path, Change{ChangeKind::remove, ""});
  }
  ASSERT_TRUE(writeManifest(manifest, "/ram/MANIFEST"));
  std::string text = root.readFile("ram/MANIFEST");
  // A newline inside any field must be escaped, otherwise the file would have more line breaks
  // than changes.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(manifest.changes.size()));
  Manifest back;
  ASSERT_TRUE(readManifest(back, "/ram/MANIFEST"));
  EXPECT_EQ(back.changes, manifest.changes);
  // The space in the source is written as "\s" and the tab is left raw.
  EXPECT_NE(text.find("M /flash/tab\there/moved /ram/src\\s8/flash/tab\there\n"), std::string::npos) << text;
}

// An empty line stops the read and returns true even when nothing was read; at the end of the file
// the result is false only when the map is empty.
TEST_F(ManifestTest, ReadingFollowsTheLineRules) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::vector<std::string> targets;
  } cases[] = {
      {"empty file", "", false, {}},
      {"first line empty", "\nU /flash/a\n", true, {}},
      {"empty line ends the reading", "U /flash/a\n\nU /flash/b\n", true, {"/flash/a"}},
      {"torn last line is not read", "U /flash/a\nM /flash/b /ram/tm", true, {"/flash/a"}},
      {"only a torn line", "U /flash/a", false, {}},
      {"move without source", "U /flash/a\nM /flash/b\nU /flash/c\n", false, {"/flash/a"}},
      {"link without text", "L /flash/b\n", false, {}},
      {"single field", "U\n", false, {}},
      {"unknown kind is skipped", "X /flash/a /b\nU /flash/c\n", true, {"/flash/c"}},
      {"later line wins", "U /flash/a\nM /flash/a /ram/x\n", true, {"/flash/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest manifest = readBack(c.text, c.result);
    std::vector<std::string> targets;
    for (const auto& [target, change] : manifest.changes) targets.push_back(target);
    EXPECT_EQ(targets, c.targets);
  }
  // For "U" a third field is ignored, and for "M" it keeps its inner space.
  Manifest manifest = readBack("M /flash/a /ram/with space\nU /flash/b extra\n", true);
  // The third field is the rest of the line.
  EXPECT_EQ(manifest.changes.at("/flash/a"), (Change{ChangeKind::move, "/ram/with space"}));
  EXPECT_EQ(manifest.changes.at("/flash/b"), (Change{ChangeKind::remove, ""}));
}

// The open fails before anything is marked or added, so the existing entry stays.
TEST_F(ManifestTest, MissingFileLeavesTheMapAsItWas) {
  Manifest manifest;
  putChange(manifest, "/flash/a", Change{ChangeKind::remove, ""});
  EXPECT_FALSE(readManifest(manifest, "/ram/MANIFEST"));
  EXPECT_EQ(manifest.changes.size(), 1u);
}

// Fails the rename that would put the new file in place.
class FailingRename : public platform::RealFileSystem {
 public:
  using RealFileSystem::RealFileSystem;
  // Sets errno as a failing system call would, so the caller sees a real failure.
  int rename(const std::string&, const std::string&) override {
    errno = EIO;
    return -1;
  }
};

TEST_F(ManifestTest, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "U /flash/old\n"));
  FailingRename failing(root.path());
  platform::ScopedFileSystem failScope(failing);
  Manifest manifest;
  putChange(manifest, "/flash/new", Change{ChangeKind::remove, ""});
  EXPECT_FALSE(writeManifest(manifest, "/ram/MANIFEST"));
  // Only MANIFEST remains: the temporary file was unlinked after the rename failed, and the old
  // contents are intact.
  EXPECT_EQ(testsupport::describeTree(testsupport::snapshotTree(root.at("ram"))),
            "MANIFEST: file 0644 \"U /flash/old\\n\"\n");
  // A target directory that does not exist also makes the write return false.
  EXPECT_FALSE(writeManifest(manifest, "/missing/MANIFEST"));
}

TEST_F(ManifestTest, ReplacingOrWithdrawingAStagedMoveDeletesItsTemporaryFile) {
  ASSERT_TRUE(root.writeFile("ram/tmp1", "1"));
  ASSERT_TRUE(root.writeFile("ram/tmp2", "2"));
  ASSERT_TRUE(root.writeFile("ram/plain", "p"));
  Manifest manifest;
  putChange(manifest, "/flash/a", Change{ChangeKind::stagedMove, "/ram/tmp1"});
  // Replacing a staged move deletes the temporary file of the earlier one.
  putChange(manifest, "/flash/a", Change{ChangeKind::stagedMove, "/ram/tmp2"});
  EXPECT_FALSE(root.exists("ram/tmp1"));
  putChange(manifest, "/flash/b", Change{ChangeKind::move, "/ram/plain"});
  putChange(manifest, "/flash/b", Change{ChangeKind::remove, ""});
  EXPECT_TRUE(root.exists("ram/plain"));  // a plain move's source is not the Manifest's to delete
  withdrawChange(manifest, "/flash/a");
  EXPECT_FALSE(root.exists("ram/tmp2"));
  // Only the removal of "/flash/b" remains.
  EXPECT_EQ(manifest.changes.size(), 1u);
}

TEST_F(ManifestTest, DiscardDeletesOnlyTheTemporaryFilesAndEmptiesTheMap) {
  ASSERT_TRUE(root.writeFile("ram/tmp1", "1"));
  ASSERT_TRUE(root.writeFile("ram/plain", "p"));
  ASSERT_TRUE(root.writeFile("flash/old", "o"));
  Manifest manifest;
  putChange(manifest, "/flash/a", Change{ChangeKind::stagedMove, "/ram/tmp1"});
  putChange(manifest, "/flash/b", Change{ChangeKind::move, "/ram/plain"});
  putChange(manifest, "/flash/old", Change{ChangeKind::remove, ""});
  stageLink(manifest, "/flash/a", "/flash/l");
  // Discarding deletes only the temporary file of the staged move; the plain move's source and the
  // removal's target stay on disk.
  discardManifest(manifest);
  EXPECT_TRUE(manifest.empty());
  EXPECT_EQ(testsupport::describeTree(testsupport::snapshotTree(root.path())),
            "flash: dir 0755\nflash/old: file 0644 \"o\"\nram: dir 0755\nram/plain: file 0644 \"p\"\n");
}

}  // namespace
