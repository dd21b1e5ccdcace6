// Carrying out a Manifest (order, directories, removals, moves across file systems, the
// result, durability) and the space check, on real files under a temporary root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include "staging/manifest.h"
#include "platform/fileSystem.h"
#include "tests/support/interruptingFileSystem.h"
#include "tests/support/tempRoot.h"
#include "tests/support/tree.h"

namespace {

using testsupport::TempRoot;
using testsupport::TreeSnapshot;

// Logs every change and sync, and makes "/ram" another file system: a rename between "/ram"
// and anywhere else fails with EXDEV, and stat reports another device there.
class RecordingFileSystem : public platform::RealFileSystem {
 public:
  using RealFileSystem::RealFileSystem;
  std::vector<std::string> log;
  // The step of a copy across file systems that fails: creating its temporary file, writing
  // it (the disk is full) or putting it on stable storage (the disk is broken).
  enum class CopyFailure { none, create, write, sync } failCopy = CopyFailure::none;

  static bool onRam(const std::string& path) { return path == "/ram" || path.rfind("/ram/", 0) == 0; }

  int rename(const std::string& from, const std::string& to) override {
    log.push_back("rename " + to);
    if (onRam(from) != onRam(to)) {
      errno = EXDEV;
      return -1;
    }
    return RealFileSystem::rename(from, to);
  }
  int stat(const std::string& path, struct stat& st) override {
    int result = RealFileSystem::stat(path, st);
    if (result == 0) st.st_dev = onRam(path) ? 2 : 1;
    return result;
  }
  int unlink(const std::string& path) override {
    log.push_back("unlink " + path);
    return RealFileSystem::unlink(path);
  }
  int rmdir(const std::string& path) override {
    log.push_back("rmdir " + path);
    return RealFileSystem::rmdir(path);
  }
  int symlink(const std::string& text, const std::string& path) override {
    log.push_back("symlink " + path);
    return RealFileSystem::symlink(text, path);
  }
  int open(const std::string& path, int flags, mode_t mode) override {
    if (flags & O_CREAT) {
      log.push_back("create " + path);
      if (failCopy == CopyFailure::create) {
        errno = ENOSPC;
        return -1;
      }
    }
    return RealFileSystem::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (failCopy == CopyFailure::write) {
      errno = ENOSPC;
      return -1;
    }
    return RealFileSystem::write(fd, data, size);
  }
  // Stable storage is not what these tests look at: a file sync only answers, as the file-system syncs only log.
  int fsync(int fd) override {
    if (failCopy == CopyFailure::sync) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  void sync() override { log.push_back("sync"); }
  int syncFileSystem(const std::string& path) override {
    log.push_back("sync " + path);
    return 0;
  }
};

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.makeDir("ram"));
    ASSERT_TRUE(root.makeDir("flash"));
  }

  TreeSnapshot snapshot() const { return testsupport::snapshotTree(root.path()); }

  TempRoot root;
  RecordingFileSystem fs{root.path()};
  platform::ScopedFileSystem scope{fs};
};

// Whatever the key order, every removal and link comes before the first move, between a sync
// before anything changes and one at the end.
TEST_F(CommitTest, RemovalsAndLinksComeBeforeMovesBetweenTwoSyncs) {
  ASSERT_TRUE(root.writeFile("flash/a", "a"));
  ASSERT_TRUE(root.writeFile("flash/c", "c"));
  ASSERT_TRUE(root.writeFile("flash/m", "new m"));
  ASSERT_TRUE(root.writeFile("flash/z", "new z"));
  Manifest manifest;
  stageMove(manifest, "/flash/z", "/flash/b");
  putChange(manifest, "/flash/c", Change{ChangeKind::remove, ""});
  stageLink(manifest, "/flash/b", "/flash/d");
  stageMove(manifest, "/flash/m", "/flash/e");
  putChange(manifest, "/flash/a", Change{ChangeKind::remove, ""});
  EXPECT_TRUE(commitManifest(manifest, nullptr));
  EXPECT_EQ(fs.log, (std::vector<std::string>{"sync /flash", "unlink /flash/a", "unlink /flash/c", "unlink /flash/d",
                                              "symlink /flash/d", "rename /flash/b", "rename /flash/e", "sync /flash"}));
  EXPECT_EQ(manifest.changes.size(), 5u);  // the commit keeps its Manifest
}

// Durability costs one sync of each file system the staged files lie on before the first
// change and one of each file system changed at the end, however many files move.
TEST_F(CommitTest, SyncsEachFileSystemOnceBeforeAndOnceAfter) {
  Manifest manifest;
  for (int i = 0; i < 20; ++i) {
    std::string name = "tmp" + std::to_string(i);
    ASSERT_TRUE(root.writeFile("flash/" + name, name));
    putChange(manifest, "/flash/dir" + std::to_string(i % 4) + "/file" + std::to_string(i),
              Change{ChangeKind::stagedMove, "/flash/" + name});
  }
  ASSERT_TRUE(root.writeFile("ram/tmpStaged", "from ram"));
  putChange(manifest, "/flash/fromRam", Change{ChangeKind::stagedMove, "/ram/tmpStaged"});
  EXPECT_TRUE(commitManifest(manifest, nullptr));
  std::vector<std::string> syncs;
  for (const std::string& entry : fs.log) {
    if (entry.rfind("sync", 0) == 0) syncs.push_back(entry);
  }
  EXPECT_EQ(syncs, (std::vector<std::string>{"sync /flash", "sync /ram", "sync /flash"}));
  ASSERT_GE(fs.log.size(), 3u);
  EXPECT_EQ(fs.log[1], "sync /ram");  // both before the first change
  EXPECT_EQ(fs.log.back(), "sync /flash");
  EXPECT_EQ(root.readFile("flash/dir3/file19"), "tmp19");
  EXPECT_EQ(root.readFile("flash/fromRam"), "from ram");
}

TEST_F(CommitTest, MovesAndLinksCreateTheirDirectories) {
  ASSERT_TRUE(root.writeFile("flash/staged", "x", 0600));
  Manifest manifest;
  stageMove(manifest, "/flash/staged", "/flash/new/deep/file");
  stageLink(manifest, "/flash/new/deep/file", "/flash/links/here/l");
  TreeSnapshot before = snapshot();
  ::umask(022);
  EXPECT_TRUE(commitManifest(manifest, nullptr));
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "+ flash/links: dir 0755\n"
            "+ flash/links/here: dir 0755\n"
            "+ flash/links/here/l: link -> /flash/new/deep/file\n"
            "+ flash/new: dir 0755\n"
            "+ flash/new/deep: dir 0755\n"
            "+ flash/new/deep/file: file 0600 \"x\"\n"
            "- flash/staged: file 0600 \"x\"\n");
}

TEST_F(CommitTest, RemovingADirectoryGoesOneLevelDeep) {
  ASSERT_TRUE(root.writeFile("flash/plain/a", "a"));
  ASSERT_TRUE(root.writeFile("flash/plain/b", "b"));
  ASSERT_TRUE(root.writeFile("flash/mixed/a", "a"));
  ASSERT_TRUE(root.writeFile("flash/mixed/.dot", "d"));
  ASSERT_TRUE(root.writeFile("flash/mixed/sub/inner", "i"));
  ASSERT_TRUE(root.writeFile("flash/pdb/pkg/version", "v"));
  Manifest manifest;
  for (const char* path : {"/flash/plain", "/flash/mixed", "/flash/pdb/pkg/", "/flash/missing"}) {
    putChange(manifest, path, Change{ChangeKind::remove, ""});
  }
  TreeSnapshot before = snapshot();
  EXPECT_TRUE(commitManifest(manifest, nullptr));  // a removal that finds nothing is no failure
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "- flash/mixed/a: file 0644 \"a\"\n"
            "- flash/pdb/pkg: dir 0755\n"
            "- flash/pdb/pkg/version: file 0644 \"v\"\n"
            "- flash/plain: dir 0755\n"
            "- flash/plain/a: file 0644 \"a\"\n"
            "- flash/plain/b: file 0644 \"b\"\n");
}

// A package directory that is a link to elsewhere: the removal takes the link, never the
// files of the place it points to.
TEST_F(CommitTest, RemovingALinkedDirectoryRemovesOnlyTheLink) {
  ASSERT_TRUE(root.writeFile("flash/etc/passwd", "p"));
  ASSERT_TRUE(root.makeSymlink("flash/pdb/pkg", root.at("flash/etc")));
  ASSERT_TRUE(root.makeSymlink("flash/pdb/rel", "../etc"));
  Manifest manifest;
  putChange(manifest, "/flash/pdb/pkg/", Change{ChangeKind::remove, ""});
  putChange(manifest, "/flash/pdb/rel/", Change{ChangeKind::remove, ""});
  TreeSnapshot before = snapshot();
  commitManifest(manifest, nullptr);
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "- flash/pdb/pkg: link -> " + root.at("flash/etc") + "\n"
            "- flash/pdb/rel: link -> ../etc\n");
}

// A move across file systems copies beside the target and renames over it, keeping the
// source's permission bits; a staged temporary file goes after its copy, a plain source stays.
TEST_F(CommitTest, MovesAcrossFileSystemsCopyBesideTheTarget) {
  ASSERT_TRUE(root.writeFile("ram/tmpStaged", std::string(40000, 's'), 0750));
  ASSERT_TRUE(root.writeFile("ram/plain", "plain", 0600));
  ASSERT_TRUE(root.writeFile("flash/bin/tool", "old tool"));
  ASSERT_TRUE(root.writeFile("flash/image", "old image"));
  Manifest manifest;
  putChange(manifest, "/flash/bin/tool", Change{ChangeKind::stagedMove, "/ram/tmpStaged"});
  stageMove(manifest, "/ram/plain", "/flash/new/plain");
  stageMove(manifest, "/flash/image", "/ram/image");
  TreeSnapshot before = snapshot();
  platform::StringSink out;
  CommitSpinner spinner(out);
  EXPECT_TRUE(commitManifest(manifest, &spinner));
  EXPECT_TRUE(std::regex_match(out.text, std::regex("[|/\\\\\b-]+"))) << out.text;
  for (const char* temporary :
       {"create /flash/bin/.installer-copy", "create /flash/new/.installer-copy", "create /ram/.installer-copy"}) {
    EXPECT_NE(std::find(fs.log.begin(), fs.log.end(), temporary), fs.log.end()) << temporary;
  }
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "~ flash/bin/tool: file 0644 \"old tool\" => file 0750 \"" + std::string(48, 's') +
                "\"... (40000 bytes)\n"
            "+ flash/new: dir 0755\n"
            "+ flash/new/plain: file 0600 \"plain\"\n"
            "+ ram/image: file 0644 \"old image\"\n"
            "- ram/tmpStaged: file 0750 \"" + std::string(48, 's') + "\"... (40000 bytes)\n");
}

// A commit cut short in the middle of a copy leaves the copy's temporary file; committing the
// same Manifest again makes the copy through it and leaves nothing behind.
TEST_F(CommitTest, RepeatedCommitTakesOverAHalfMadeCopy) {
  ASSERT_TRUE(root.writeFile("ram/plain", "whole", 0640));
  ASSERT_TRUE(root.writeFile("flash/bin/.installer-copy", "wh", 0600));
  ASSERT_TRUE(root.writeFile("flash/bin/tool", "old"));
  TreeSnapshot before = snapshot();
  Manifest manifest;
  stageMove(manifest, "/ram/plain", "/flash/bin/tool");
  EXPECT_TRUE(commitManifest(manifest, nullptr));
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "- flash/bin/.installer-copy: file 0600 \"wh\"\n"
            "~ flash/bin/tool: file 0644 \"old\" => file 0640 \"whole\"\n");
}

TEST_F(CommitTest, FailedCopyLeavesTheTargetAndFailsTheCommit) {
  ASSERT_TRUE(root.writeFile("ram/tmpStaged", "new"));
  ASSERT_TRUE(root.makeDir("ram/dir"));
  ASSERT_TRUE(root.writeFile("flash/a", "old a"));
  ASSERT_TRUE(root.writeFile("flash/b", "old b"));
  TreeSnapshot before = snapshot();
  using CopyFailure = RecordingFileSystem::CopyFailure;
  struct Case {
    const char* name;
    std::string source;
    CopyFailure failure;
  } cases[] = {
      {"no room for the copy", "/ram/tmpStaged", CopyFailure::create},
      {"disk fills during the copy", "/ram/tmpStaged", CopyFailure::write},
      {"copy does not reach stable storage", "/ram/tmpStaged", CopyFailure::sync},
      {"source is not a file", "/ram/dir", CopyFailure::none},
      {"source is gone", "/ram/gone", CopyFailure::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.failCopy = c.failure;
    Manifest manifest;
    putChange(manifest, "/flash/a", Change{ChangeKind::stagedMove, c.source});
    EXPECT_FALSE(commitManifest(manifest, nullptr));
    EXPECT_EQ(testsupport::diffTrees(before, snapshot()), "");
  }
}

TEST_F(CommitTest, FailedRenameOrLinkIsReportedAndFailsTheCommit) {
  ASSERT_TRUE(root.writeFile("flash/dir/inside", ""));
  ASSERT_TRUE(root.writeFile("flash/src", "s"));
  Manifest manifest;
  stageMove(manifest, "/flash/gone", "/flash/a");
  stageLink(manifest, "/x", "/flash/dir");
  stageMove(manifest, "/flash/src", "/flash/z");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(commitManifest(manifest, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "symlink: File exists\nrename: No such file or directory\n");
  EXPECT_EQ(root.readFile("flash/z"), "s");  // the commit goes on after a failure
}

// A commit cut short at any change (the disk takes no change from then on, as after a power
// loss) is finished by committing the same Manifest again: the tree is the one a whole commit
// leaves, with no half-made copy behind.
TEST(CutCommitTest, CommittingAgainFinishesACommitCutShortAtAnyChange) {
  auto prepare = [](const TempRoot& root, Manifest& manifest) {
    ASSERT_TRUE(root.writeFile("flash/old/a", "a"));
    ASSERT_TRUE(root.writeFile("flash/old/b", "b"));
    ASSERT_TRUE(root.writeFile("flash/bin/tool", "old tool"));
    ASSERT_TRUE(root.writeFile("flash/tmpTool", "new tool", 0755));
    ASSERT_TRUE(root.writeFile("ram/tmpBig", std::string(40000, 'b'), 0750));
    ASSERT_TRUE(root.writeFile("ram/kept", "kept"));
    putChange(manifest, "/flash/old", Change{ChangeKind::remove, ""});
    stageLink(manifest, "/flash/bin/tool", "/flash/links/tool");
    putChange(manifest, "/flash/bin/tool", Change{ChangeKind::stagedMove, "/flash/tmpTool"});
    putChange(manifest, "/flash/lib/new/big", Change{ChangeKind::stagedMove, "/ram/tmpBig"});
    stageMove(manifest, "/ram/kept", "/flash/kept");
  };
  TreeSnapshot whole;
  {
    TempRoot root;
    RecordingFileSystem files{root.path()};
    platform::ScopedFileSystem scope{files};
    Manifest manifest;
    prepare(root, manifest);
    ASSERT_TRUE(commitManifest(manifest, nullptr));
    whole = testsupport::snapshotTree(root.path());
  }
  long points = 0;
  for (long k = 1;; ++k) {
    SCOPED_TRACE("cut before change " + std::to_string(k));
    TempRoot root;
    RecordingFileSystem files{root.path()};
    testsupport::InterruptingFileSystem cut(files, k, testsupport::InterruptingFileSystem::Cut::failEveryChange);
    Manifest manifest;
    prepare(root, manifest);
    testing::internal::CaptureStderr();
    {
      platform::ScopedFileSystem scope{cut};
      commitManifest(manifest, nullptr);
    }
    if (!cut.wasCut()) {
      testing::internal::GetCapturedStderr();
      break;
    }
    ++points;
    {
      platform::ScopedFileSystem scope{files};
      commitManifest(manifest, nullptr);  // sources already moved are reported, not fatal
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(testsupport::diffTrees(whole, testsupport::snapshotTree(root.path())), "");
  }
  RecordProperty("cuts", static_cast<int>(points));
  EXPECT_GT(points, 10);
}

// statfs answers from a table; every other call goes to the real files.
class FakeSpace : public RecordingFileSystem {
 public:
  using RecordingFileSystem::RecordingFileSystem;
  struct Space {
    long blockSize;
    uint64_t freeBlocks;
  };
  std::map<std::string, Space> spaces;

  int statfs(const std::string& path, struct statfs& st) override {
    auto it = spaces.find(path);
    if (it == spaces.end()) {
      errno = ENOENT;
      return -1;
    }
    st = {};
    st.f_bsize = it->second.blockSize;
    st.f_bfree = it->second.freeBlocks;
    return 0;
  }
};

TEST(SpaceCheckTest, RefusesOnlyChangesThatLeaveTooLittleFreeSpace) {
  TempRoot root;
  ASSERT_TRUE(root.writeFile("ram/tmpBig", std::string(100000, 'b')));  // 98 blocks of 1024
  ASSERT_TRUE(root.writeFile("ram/tmp100", std::string(100, 'h')));
  ASSERT_TRUE(root.writeFile("flash/old", std::string(100000, 'o')));
  ASSERT_TRUE(root.writeFile("flash/boot/kernel", std::string(4096, 'k')));
  ASSERT_TRUE(root.writeFile("flash/here", std::string(100000, 'h')));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Change>> changes;
    FakeSpace::Space flash;
    FakeSpace::Space boot;
    bool fits;
  } cases[] = {
      {"plenty", {{"/flash/new", {ChangeKind::stagedMove, "/ram/tmpBig"}}}, {1024, 1000}, {1024, 1000}, true},
      {"too little", {{"/flash/new", {ChangeKind::stagedMove, "/ram/tmpBig"}}}, {1024, 130}, {1024, 1000}, false},
      {"replaced target frees its blocks", {{"/flash/old", {ChangeKind::stagedMove, "/ram/tmpBig"}}}, {1024, 100},
       {1024, 0}, true},
      {"rename on the same file system", {{"/flash/new", {ChangeKind::move, "/flash/here"}}}, {1024, 0}, {1024, 0},
       true},
      {"removals only", {{"/flash/old", {ChangeKind::remove, ""}}}, {1024, 0}, {1024, 0}, true},
      {"links cost nothing", {{"/flash/l", {ChangeKind::link, "/ram/tmpBig"}}}, {1024, 0}, {1024, 0}, true},
      {"exactly 32768 left", {{"/flash/new", {ChangeKind::move, "/ram/tmp100"}}}, {1, 32868}, {1, 0}, false},
      {"one byte more", {{"/flash/new", {ChangeKind::move, "/ram/tmp100"}}}, {1, 32869}, {1, 0}, true},
      {"more than 2 GiB free", {{"/flash/new", {ChangeKind::move, "/ram/tmpBig"}}}, {4096, 1u << 20}, {4096, 1u << 20},
       true},
      {"boot counts on both", {{"/flash/boot/kernel2", {ChangeKind::move, "/ram/tmpBig"}}}, {1024, 1000}, {1024, 50},
       false},
      {"no answer from statfs", {{"/flash/new", {ChangeKind::move, "/ram/tmp100"}}}, {0, 0}, {0, 0}, false},
      {"a missing source credits the target", {{"/flash/old", {ChangeKind::move, "/ram/gone"}}}, {1024, 0}, {1024, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSpace fs(root.path());
    if (c.flash.blockSize) fs.spaces["/flash"] = c.flash;
    if (c.boot.blockSize) fs.spaces["/flash/boot"] = c.boot;
    platform::ScopedFileSystem scope(fs);
    Manifest manifest;
    for (const auto& [target, change] : c.changes) manifest.changes[target] = change;
    EXPECT_EQ(hasSpaceFor(manifest), c.fits);
  }
}

}  // namespace
