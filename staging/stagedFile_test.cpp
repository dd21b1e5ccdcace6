#include "staging/stagedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>

#include "platform/fileSystem.h"
#include "tests/support/testSource.h"

namespace {

using testsupport::TempDir;

// Answers statfs with a chosen amount of free space, records which directories were asked,
// and can refuse to create temporary files.
class SizedFileSystem : public platform::RealFileSystem {
 public:
  using RealFileSystem::RealFileSystem;
  int statfs(const std::string& path, struct statfs& st) override {
    asked.push_back(path);
    if (RealFileSystem::statfs(path, st) != 0) return -1;
    st.f_bsize = 1000;
    st.f_bfree = freeBytes / 1000;
    st.f_bavail = 0;  // only the free count, reserved blocks included, counts
    return 0;
  }
  int mkstemp(std::string& path) override {
    if (failWith) {
      errno = failWith;
      return -1;
    }
    return RealFileSystem::mkstemp(path);
  }
  uint64_t freeBytes = 0;
  int failWith = 0;
  std::vector<std::string> asked;
};

class StagedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    fs.mkdir("/flash", 0755);
    fs.mkdir("/flash/bin", 0755);
    fs.mkdir("/ram", 0755);
    fs.mkdir("/tmp", 0755);
  }
  // The directory the temporary file for target went to.
  std::string stagedDir(const std::string& target) {
    auto it = manifest.changes.find(target);
    if (it == manifest.changes.end()) return "<none>";
    EXPECT_EQ(it->second.kind, ChangeKind::stagedMove);
    return platform::parentDir(it->second.source);
  }

  TempDir root;
  SizedFileSystem fs{root.path()};
  platform::ScopedFileSystem scope{fs};
  Manifest manifest;
};

TEST_F(StagedFileTest, FreeSpaceOfTheTargetsFileSystemChoosesTheDirectory) {
  fs.freeBytes = 69000;
  struct Case {
    const char* target;
    uint64_t hint;
    const char* dir;
  } cases[] = {
      {"/flash/bin/a", 3000, "/flash/bin"},  // 3000 + 65536 < 69000
      {"/flash/bin/b", 3464, "/ram"},        // 69000 is not more than 3464 + 65536
      {"/flash/bin/c", 4000, "/ram"},
      {"/flash/bin/d", 0, "/ram"},           // no hint: straight to the RAM disk
      {"/flash/new/deeper/e", 1, "/flash"},  // the nearest existing directory answers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    platform::OutFile out = openStagedFile(manifest, c.target, c.hint, 0);
    ASSERT_TRUE(out.isOpen());
    EXPECT_TRUE(out.write("data", 4));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(stagedDir(c.target), c.dir);
  }
  // The missing parent sends the walk to the top, down to the first directory that is missing.
  EXPECT_EQ(std::vector<std::string>(fs.asked.end() - 4, fs.asked.end()),
            (std::vector<std::string>{"/flash/new/deeper", "/", "/flash", "/flash/new"}));

  // However deep a path that does not exist yet, the walk costs its existing levels.
  std::string deep = "/flash";
  for (int i = 0; i < 2000; ++i) deep += "/d";
  fs.asked.clear();
  platform::OutFile out = openStagedFile(manifest, deep + "/f", 1, 0);
  EXPECT_EQ(stagedDir(deep + "/f"), "/flash");
  EXPECT_LE(fs.asked.size(), 4u);

  fs.freeBytes = uint64_t{5} << 32;  // free space beyond 32 bits is counted in full
  platform::OutFile big = openStagedFile(manifest, "/flash/bin/big", uint64_t{3} << 32, 0);
  EXPECT_EQ(stagedDir("/flash/bin/big"), "/flash/bin");
}

TEST_F(StagedFileTest, WithoutRamTheHintlessFileGoesToTmp) {
  ASSERT_EQ(fs.rmdir("/ram"), 0);
  platform::OutFile out = openStagedFile(manifest, "/flash/PCKGS_CHANGED", 0, 0);
  ASSERT_TRUE(out.isOpen());
  EXPECT_EQ(stagedDir("/flash/PCKGS_CHANGED"), "/tmp");
}

TEST_F(StagedFileTest, ModeAndReplacement) {
  fs.freeBytes = 1 << 30;
  platform::OutFile first = openStagedFile(manifest, "/flash/bin/tool", 10, 0100755);
  ASSERT_TRUE(first.close());
  std::string firstTemp = manifest.changes["/flash/bin/tool"].source;
  struct stat st;
  ASSERT_EQ(fs.stat(firstTemp, st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(firstTemp.substr(0, 14), "/flash/bin/tmp");
  EXPECT_EQ(firstTemp.size(), 20u);

  platform::OutFile second = openStagedFile(manifest, "/flash/bin/tool", 10, 0);
  ASSERT_TRUE(second.close());
  EXPECT_NE(fs.stat(firstTemp, st), 0);  // the replaced change's file is gone at once
  std::string secondTemp = manifest.changes["/flash/bin/tool"].source;
  ASSERT_EQ(fs.stat(secondTemp, st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // mode 0 keeps what mkstemp gave
  EXPECT_EQ(manifest.changes.size(), 1u);
}

TEST_F(StagedFileTest, FailedCreationStagesNothingAndKeepsErrno) {
  fs.failWith = ENOSPC;
  errno = 0;
  platform::OutFile out = openStagedFile(manifest, "/flash/bin/tool", 10, 0644);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(out.isOpen());
  EXPECT_EQ(out.failure(), ENOSPC);
  EXPECT_TRUE(manifest.empty());
}

// A package directory may be used where nothing or a real directory stands, never through a
// link (its files would land where the link points) nor where a file is being written.
TEST_F(StagedFileTest, ClaimDirectoryWantsARealDirectory) {
  fs.mkdir("/flash/pdb", 0755);
  fs.mkdir("/flash/pdb/real", 0755);
  fs.symlink("../bin", "/flash/pdb/linked");
  fs.symlink("/nowhere", "/flash/pdb/dangling");
  platform::UniqueFd file(fs.open("/flash/pdb/file", O_WRONLY | O_CREAT, 0644));
  putChange(manifest, "/flash/pdb/real/", Change{ChangeKind::remove, ""});
  EXPECT_TRUE(claimDirectory(manifest, "/flash/pdb/real/"));
  EXPECT_TRUE(manifest.empty());  // the pending removal is withdrawn
  EXPECT_TRUE(claimDirectory(manifest, "/flash/pdb/new/"));
  for (const char* path : {"/flash/pdb/linked/", "/flash/pdb/linked", "/flash/pdb/dangling/", "/flash/pdb/file/"}) {
    EXPECT_FALSE(claimDirectory(manifest, path)) << path;
  }
  putChange(manifest, "/flash/pdb/new/", Change{ChangeKind::move, "/ram/x"});
  EXPECT_FALSE(claimDirectory(manifest, "/flash/pdb/new/"));
}

}  // namespace
