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
  int lstat(const std::string& path, struct stat& st) override {
    int result = RealFileSystem::lstat(path, st);
    if (result == 0) st.st_dev = onRam(path) ? 2 : 1;
    return result;
  }
  int mkstemp(std::string& path) override {
    log.push_back("create " + path);
    if (failCopy == CopyFailure::create) {
      errno = ENOSPC;
      return -1;
    }
    return RealFileSystem::mkstemp(path);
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
    ASSERT_TRUE(root.makeDir("flash/var/pdb"));  // where the commit record goes
  }

  TreeSnapshot snapshot() const { return testsupport::snapshotTree(root.path()); }

  TempRoot root;
  RecordingFileSystem fs{root.path()};
  platform::ScopedFileSystem scope{fs};
  platform::StringSink errors;  // what a commit prints on standard error
};

// Whatever the key order, every removal and link comes before the first move. The commit
// record is written before a sync that comes before anything changes, and removed before
// the sync at the end.
TEST_F(CommitTest, RemovalsAndLinksComeBeforeMovesBetweenTheRecordAndItsRemoval) {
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
  EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::complete);
  EXPECT_EQ(fs.log, (std::vector<std::string>{"create /flash/var/pdb/.commit", "sync /flash", "unlink /flash/a",
                                              "unlink /flash/c", "unlink /flash/d", "symlink /flash/d",
                                              "rename /flash/b", "rename /flash/e", "unlink /flash/var/pdb/.commit",
                                              "sync /flash"}));
  EXPECT_EQ(manifest.changes.size(), 5u);  // the commit keeps its Manifest
}

// Durability costs one sync of each file system the staged files lie on before the first
// change and one of each file system changed at the end, however many files move. A file
// waiting on the RAM disk is copied beside its target before that first sync, so the record
// can finish the commit after a power loss has emptied the RAM disk.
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
  EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::complete);
  // Any directory of the file system names it to the sync.
  std::vector<size_t> syncs;
  for (size_t i = 0; i < fs.log.size(); ++i) {
    if (fs.log[i].rfind("sync /flash", 0) == 0) syncs.push_back(i);
    else EXPECT_NE(fs.log[i].rfind("sync", 0), 0u) << fs.log[i];
  }
  ASSERT_EQ(syncs.size(), 2u);
  auto at = [&](const std::string& entry) { return std::find(fs.log.begin(), fs.log.end(), entry) - fs.log.begin(); };
  // After the record, before the first change.
  EXPECT_LT(at("create /flash/var/pdb/.commit"), syncs[0]);
  EXPECT_LT(syncs[0], at("rename /flash/dir0/file0"));
  EXPECT_EQ(syncs[1], fs.log.size() - 1);
  EXPECT_EQ(root.readFile("flash/dir3/file19"), "tmp19");
  EXPECT_EQ(root.readFile("flash/fromRam"), "from ram");
  EXPECT_FALSE(root.exists("ram/tmpStaged"));
}

TEST_F(CommitTest, MovesAndLinksCreateTheirDirectories) {
  ASSERT_TRUE(root.writeFile("flash/staged", "x", 0600));
  Manifest manifest;
  stageMove(manifest, "/flash/staged", "/flash/new/deep/file");
  stageLink(manifest, "/flash/new/deep/file", "/flash/links/here/l");
  TreeSnapshot before = snapshot();
  ::umask(022);
  EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::complete);
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "+ flash/links: dir 0755\n"
            "+ flash/links/here: dir 0755\n"
            "+ flash/links/here/l: link -> /flash/new/deep/file\n"
            "+ flash/new: dir 0755\n"
            "+ flash/new/deep: dir 0755\n"
            "+ flash/new/deep/file: file 0600 \"x\"\n"
            "- flash/staged: file 0600 \"x\"\n");
}

// A removal takes a file or a link, and a directory only once it is empty: what else lies in
// it (another package's file) stays. A directory whose files are removed too goes after them.
// A package directory (its path ends in '/') is emptied one level deep first; dot entries
// and subdirectories stay, and keep it.
TEST_F(CommitTest, RemovalTakesADirectoryOnlyWhenEmptyAndEmptiesAPackageDirectory) {
  ASSERT_TRUE(root.writeFile("flash/shared/mine", "m"));
  ASSERT_TRUE(root.writeFile("flash/shared/theirs", "t"));
  ASSERT_TRUE(root.writeFile("flash/emptied/sub/a", "a"));
  ASSERT_TRUE(root.makeDir("flash/empty"));
  ASSERT_TRUE(root.writeFile("flash/mixed/a", "a"));
  ASSERT_TRUE(root.writeFile("flash/mixed/.dot", "d"));
  ASSERT_TRUE(root.writeFile("flash/mixed/sub/inner", "i"));
  ASSERT_TRUE(root.writeFile("flash/pdb/pkg/version", "v"));
  Manifest manifest;
  for (const char* path : {"/flash/shared", "/flash/shared/mine", "/flash/emptied", "/flash/emptied/sub",
                           "/flash/emptied/sub/a", "/flash/empty", "/flash/mixed/", "/flash/pdb/pkg/", "/flash/missing"}) {
    putChange(manifest, path, Change{ChangeKind::remove, ""});
  }
  TreeSnapshot before = snapshot();
  EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::complete);  // a removal that finds nothing is no failure
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "- flash/emptied: dir 0755\n"
            "- flash/emptied/sub: dir 0755\n"
            "- flash/emptied/sub/a: file 0644 \"a\"\n"
            "- flash/empty: dir 0755\n"
            "- flash/mixed/a: file 0644 \"a\"\n"
            "- flash/pdb/pkg: dir 0755\n"
            "- flash/pdb/pkg/version: file 0644 \"v\"\n"
            "- flash/shared/mine: file 0644 \"m\"\n");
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
  commitManifest(manifest, errors, nullptr);
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "- flash/pdb/pkg: link -> " + root.at("flash/etc") + "\n"
            "- flash/pdb/rel: link -> ../etc\n");
}

// A move across file systems copies beside the target (before the record, so the record
// names only renames) and renames over it, keeping the source's permission bits; a staged
// temporary file goes after its copy, a plain source stays.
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
  platform::StringSink errors;
  EXPECT_EQ(commitManifest(manifest, errors, &spinner), CommitResult::complete);
  EXPECT_EQ(errors.text, "");
  EXPECT_TRUE(std::regex_match(out.text, std::regex("[|/\\\\\b-]+"))) << out.text;
  EXPECT_EQ(testsupport::diffTrees(before, snapshot()),
            "~ flash/bin/tool: file 0644 \"old tool\" => file 0750 \"" + std::string(48, 's') +
                "\"... (40000 bytes)\n"
            "+ flash/new: dir 0755\n"
            "+ flash/new/plain: file 0600 \"plain\"\n"
            "+ ram/image: file 0644 \"old image\"\n"
            "- ram/tmpStaged: file 0750 \"" + std::string(48, 's') + "\"... (40000 bytes)\n");
}

// A copy that cannot be made refuses the commit before anything changed: the target stays,
// and the staged files go with the discarded Manifest.
TEST_F(CommitTest, FailedCopyRefusesTheCommit) {
  ASSERT_TRUE(root.makeDir("ram/dir"));
  ASSERT_TRUE(root.writeFile("flash/a", "old a"));
  ASSERT_TRUE(root.writeFile("flash/b", "old b"));
  ASSERT_TRUE(root.writeFile("flash/tmpB", "new b"));
  using CopyFailure = RecordingFileSystem::CopyFailure;
  struct Case {
    const char* name;
    std::string source;
    CopyFailure failure;
    const char* report;
  } cases[] = {
      {"no room for the copy", "/ram/tmpStaged", CopyFailure::create, "rename: No space left on device\n"},
      {"disk fills during the copy", "/ram/tmpStaged", CopyFailure::write, "rename: No space left on device\n"},
      {"copy does not reach stable storage", "/ram/tmpStaged", CopyFailure::sync, "rename: Input/output error\n"},
      {"source is not a file", "/ram/dir", CopyFailure::none, "rename: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.writeFile("ram/tmpStaged", "new"));
    TreeSnapshot before = snapshot();
    fs.failCopy = c.failure;
    Manifest manifest;
    putChange(manifest, "/flash/a", Change{ChangeKind::stagedMove, c.source});
    putChange(manifest, "/flash/b", Change{ChangeKind::stagedMove, "/flash/tmpB"});
    platform::StringSink errors;
    EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::refused);
    EXPECT_EQ(errors.text, c.report);
    std::string dropped = c.source == "/ram/tmpStaged" ? "- ram/tmpStaged: file 0644 \"new\"\n" : "";
    EXPECT_EQ(testsupport::diffTrees(before, snapshot()), "- flash/tmpB: file 0644 \"new b\"\n" + dropped);
    EXPECT_TRUE(manifest.empty());
    ASSERT_TRUE(root.writeFile("flash/tmpB", "new b"));
  }
}

// Every change is checked against the tree as the commit will leave it before the first one
// is made: a change that would fail refuses the whole commit with nothing changed, and the
// error it would have met is reported. A directory that the removals empty gives way.
TEST_F(CommitTest, ChangeThatWouldFailRefusesTheCommitBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Change>> changes;
    const char* report;  // empty: the commit goes through
  } cases[] = {
      {"a directory in the way", {{"/flash/dir", {ChangeKind::stagedMove, "/flash/tmpNew"}}}, "rename: Is a directory\n"},
      {"a link onto a directory", {{"/flash/dir", {ChangeKind::link, "/x"}}}, "symlink: File exists\n"},
      {"a file in the middle of a path", {{"/flash/file/x", {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: Not a directory\n"},
      {"a link in the middle of a path", {{"/flash/link/x", {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: Not a directory\n"},
      {"a name too long", {{"/flash/" + std::string(256, 'n'), {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: File name too long\n"},
      {"a directory only partly emptied",
       {{"/flash/dir", {ChangeKind::stagedMove, "/flash/tmpNew"}}, {"/flash/dir/a", {ChangeKind::remove, ""}}},
       "rename: Is a directory\n"},
      {"an emptied directory gives way",
       {{"/flash/dir", {ChangeKind::stagedMove, "/flash/tmpNew"}},
        {"/flash/dir/a", {ChangeKind::remove, ""}},
        {"/flash/dir/sub", {ChangeKind::remove, ""}},
        {"/flash/dir/sub/b", {ChangeKind::remove, ""}}},
       ""},
      {"a file moved into the middle of a later move's path",
       {{"/flash/new", {ChangeKind::stagedMove, "/flash/tmpNew"}},
        {"/flash/new-a", {ChangeKind::stagedMove, "/flash/tmpNew"}},
        {"/flash/new/x", {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: Not a directory\n"},
      {"a link the commit makes in the middle of a later move's path",
       {{"/flash/a", {ChangeKind::stagedMove, "/flash/tmpNew"}},
        {"/flash/l", {ChangeKind::link, "/x"}},
        {"/flash/l/x", {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: Not a directory\n"},
      {"a move that fails stands in no later move's way",
       {{"/flash/dir", {ChangeKind::stagedMove, "/flash/tmpNew"}}, {"/flash/dir/c", {ChangeKind::stagedMove, "/flash/tmpNew"}}},
       "rename: Is a directory\n"},
      {"a removed file gives way to a directory",
       {{"/flash/file", {ChangeKind::remove, ""}}, {"/flash/file/x", {ChangeKind::stagedMove, "/flash/tmpNew"}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot tree;
    ASSERT_TRUE(tree.makeDir("ram"));
    ASSERT_TRUE(tree.makeDir("flash/var/pdb"));
    ASSERT_TRUE(tree.writeFile("flash/dir/a", "a"));
    ASSERT_TRUE(tree.writeFile("flash/dir/sub/b", "b"));
    ASSERT_TRUE(tree.writeFile("flash/file", "f"));
    ASSERT_TRUE(tree.makeSymlink("flash/link", tree.at("flash/dir")));
    ASSERT_TRUE(tree.writeFile("flash/tmpNew", "new"));
    ASSERT_TRUE(tree.writeFile("flash/other", "o"));
    ASSERT_TRUE(tree.writeFile("flash/tmpOther", "new o"));
    platform::RealFileSystem files(tree.path());
    platform::ScopedFileSystem scope(files);
    Manifest manifest;
    for (const auto& [target, change] : c.changes) manifest.changes.insert_or_assign(target, change);
    putChange(manifest, "/flash/other", Change{ChangeKind::stagedMove, "/flash/tmpOther"});
    TreeSnapshot before = testsupport::snapshotTree(tree.path());
    platform::StringSink errors;
    CommitResult result = commitManifest(manifest, errors, nullptr);
    EXPECT_EQ(errors.text, c.report);
    std::string changed = testsupport::diffTrees(before, testsupport::snapshotTree(tree.path()));
    if (*c.report) {
      EXPECT_EQ(result, CommitResult::refused);
      // The staged files go with the discarded Manifest.
      std::string dropped = c.changes[0].second.kind == ChangeKind::stagedMove ? "- flash/tmpNew: file 0644 \"new\"\n" : "";
      EXPECT_EQ(changed, dropped + "- flash/tmpOther: file 0644 \"new o\"\n");
    } else {
      EXPECT_EQ(result, CommitResult::complete);
      EXPECT_EQ(tree.readFile("flash/other"), "new o");
      EXPECT_NE(changed.find("flash/tmpNew: file"), std::string::npos) << changed;
    }
  }
}

// A move whose source is gone (a saved Manifest committed a second time) is reported and
// fails the commit; every other change is carried out.
TEST_F(CommitTest, MoveWithoutItsSourceIsReportedAndTheRestCarriedOut) {
  ASSERT_TRUE(root.writeFile("flash/src", "s"));
  Manifest manifest;
  stageMove(manifest, "/flash/gone", "/flash/a");
  stageMove(manifest, "/flash/src", "/flash/z");
  platform::StringSink errors;
  EXPECT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::incomplete);
  EXPECT_EQ(errors.text, "rename: No such file or directory\n");
  EXPECT_EQ(root.readFile("flash/z"), "s");
}

// A commit cut short at any change (the disk takes no change from then on, as after a power
// loss) is carried out to its end from its record, or, cut before the record, has changed
// nothing: the tree is the one before or the one a whole commit leaves.
TEST(CutCommitTest, RecordFinishesACommitCutShortAtAnyChange) {
  auto prepare = [](const TempRoot& root, Manifest& manifest) {
    ASSERT_TRUE(root.makeDir("flash/var/pdb"));
    ASSERT_TRUE(root.writeFile("flash/old/a", "a"));
    ASSERT_TRUE(root.writeFile("flash/old/b", "b"));
    ASSERT_TRUE(root.writeFile("flash/lib", "a file that becomes a directory"));
    ASSERT_TRUE(root.writeFile("flash/bin/tool", "old tool"));
    ASSERT_TRUE(root.writeFile("flash/tmpTool", "new tool", 0755));
    ASSERT_TRUE(root.writeFile("flash/tmpBig", std::string(40000, 'b'), 0750));
    ASSERT_TRUE(root.writeFile("flash/tmpKept", "kept"));
    putChange(manifest, "/flash/old/", Change{ChangeKind::remove, ""});
    putChange(manifest, "/flash/lib", Change{ChangeKind::remove, ""});
    stageLink(manifest, "/flash/bin/tool", "/flash/links/tool");
    putChange(manifest, "/flash/bin/tool", Change{ChangeKind::stagedMove, "/flash/tmpTool"});
    putChange(manifest, "/flash/lib/new/big", Change{ChangeKind::stagedMove, "/flash/tmpBig"});
    stageMove(manifest, "/flash/tmpKept", "/flash/kept");
  };
  TreeSnapshot before, whole;
  {
    TempRoot root;
    RecordingFileSystem files{root.path()};
    platform::ScopedFileSystem scope{files};
    Manifest manifest;
    prepare(root, manifest);
    before = testsupport::snapshotTree(root.path());
    platform::StringSink errors;
    ASSERT_EQ(commitManifest(manifest, errors, nullptr), CommitResult::complete);
    whole = testsupport::snapshotTree(root.path());
  }
  long points = 0, unchanged = 0;
  for (long k = 1;; ++k) {
    SCOPED_TRACE("cut before change " + std::to_string(k));
    TempRoot root;
    RecordingFileSystem files{root.path()};
    testsupport::InterruptingFileSystem cut(files, k, testsupport::InterruptingFileSystem::Cut::failEveryChange);
    Manifest manifest;
    prepare(root, manifest);
    platform::StringSink errors;  // the changes refused after the cut
    {
      platform::ScopedFileSystem scope{cut};
      commitManifest(manifest, errors, nullptr);
    }
    if (!cut.wasCut()) break;
    ++points;
    platform::ScopedFileSystem scope{files};
    completeInterruptedCommit(errors);
    // A record cut short in its writing is no record: the next start sweeps it.
    files.unlink("/flash/var/pdb/.commit");
    TreeSnapshot after = testsupport::snapshotTree(root.path());
    if (after == before) {
      ++unchanged;
    } else {
      ASSERT_EQ(testsupport::diffTrees(whole, after), "");
    }
  }
  RecordProperty("cuts", static_cast<int>(points));
  EXPECT_GT(points, 10);
  // Both ends are met: cuts before the record changed nothing, later ones were finished.
  EXPECT_GT(unchanged, 0);
  EXPECT_LT(unchanged, points);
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
    for (const auto& [target, change] : c.changes) manifest.changes.insert_or_assign(target, change);
    EXPECT_EQ(hasSpaceFor(manifest), c.fits);
  }
}

}  // namespace
