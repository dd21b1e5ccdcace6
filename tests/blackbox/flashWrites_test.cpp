// End to end, what an install writes to flash: an upgrade leaves the files whose data did not
// change where they are (the result is the one of writing every file anew), and a package read
// from standard input is copied to flash only when it is an image package.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);

std::string noise(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return data;
}

TestPackage tool(uint32_t version) { return TestPackage().name("tool").version(version).buildTime(1700000000); }

TestPackage oldVersion() {
  return tool(v1)
      .addFile("bin/same", "same")
      .addFile("bin/changed", "old text")
      .addFile("bin/mode", "mode", 0100644)
      .addFile("bin/gone", "gone")
      .addFile("lib/big", noise(300000, 1), 0100755);
}

TestPackage newVersion() {
  return tool(v2)
      .addFile("bin/same", "same")
      .addFile("bin/changed", "old test")
      .addFile("bin/mode", "mode", 0100755)
      .addFile("bin/new", "new")
      .addFile("lib/big", noise(300000, 1), 0100755);
}

class FlashWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TempRoot* r : {&root, &fresh}) {
      for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(r->makeDir(dir));
    }
  }

  static RunResult run(const TempRoot& where, std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.args = {"-r", where.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return testsupport::runInstaller(options);
  }
  // A full flash: root's "/flash" becomes a 512 KiB tmpfs until the test ends.
  bool putFlashOnSmallTmpfs() {
    isFlashMounted = ::mount("tmpfs", root.at("flash").c_str(), "tmpfs", 0, "size=512k") == 0;
    return isFlashMounted;
  }
  void TearDown() override {
    if (isFlashMounted) ::umount2(root.at("flash").c_str(), MNT_DETACH);
  }

  static TreeSnapshot tree(const TempRoot& where) { return testsupport::snapshotTree(where.path(), {"flash/postlog"}); }

  ino_t inode(const std::string& relative) const {
    struct stat st;
    return ::lstat(root.at(relative).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempRoot root;
  TempRoot fresh;  // the new version installed on an empty root: what writing every file gives
  bool isFlashMounted = false;
};

TEST_F(FlashWritesTest, EqualFilesStayAndTheTreeIsThatOfWritingEveryFile) {
  ASSERT_EQ(run(root, {"-"}, sign(oldVersion())).status, 0);
  const ino_t same = inode("flash/bin/same"), big = inode("flash/lib/big");
  const ino_t changed = inode("flash/bin/changed"), mode = inode("flash/bin/mode");

  RunResult upgrade = run(root, {"-"}, sign(newVersion()));
  RunResult reference = run(fresh, {"-"}, sign(newVersion()));
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  ASSERT_EQ(reference.status, 0) << reference.out;
  EXPECT_EQ(upgrade.out, reference.out);
  EXPECT_EQ(upgrade.err, "");
  EXPECT_EQ(testsupport::diffTrees(tree(fresh), tree(root)), "");
  EXPECT_EQ(root.readFile("flash/var/pdb/tool/files"),
            "flash/bin/changed\nflash/bin/mode\nflash/bin/new\nflash/bin/same\nflash/lib/big\n");

  EXPECT_EQ(inode("flash/bin/same"), same);
  EXPECT_EQ(inode("flash/lib/big"), big);
  EXPECT_NE(inode("flash/bin/changed"), changed);
  EXPECT_NE(inode("flash/bin/mode"), mode);
}

// An upgrade that keeps most of its files and adds as many again: the kept files withdraw
// their removals from the Manifest, whose table is then rebuilt as the new files come; the
// result is the tree a fresh install of the new version gives.
TEST_F(FlashWritesTest, ManyEqualFilesThenNewOnesInstall) {
  TestPackage before = tool(v1), after = tool(v2);
  for (int i = 0; i < 300; ++i) {
    before.addFile("lib/kept" + std::to_string(i), "k" + std::to_string(i));
    after.addFile("lib/kept" + std::to_string(i), "k" + std::to_string(i));
  }
  for (int i = 0; i < 300; ++i) after.addFile("lib/new" + std::to_string(i), "n" + std::to_string(i));
  ASSERT_EQ(run(root, {"-"}, sign(before)).status, 0);
  RunResult upgrade = run(root, {"-"}, sign(after));
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  ASSERT_EQ(run(fresh, {"-"}, sign(after)).status, 0);
  EXPECT_EQ(testsupport::diffTrees(tree(fresh), tree(root)), "");
}

// The Manifest that "--safe" saves holds no move, and no removal, for a file that stays.
TEST_F(FlashWritesTest, SavedManifestLeavesEqualFilesOut) {
  ASSERT_EQ(run(root, {"-"}, sign(oldVersion())).status, 0);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk", sign(newVersion())));
  RunResult safe = run(root, {"--safe"});
  ASSERT_EQ(safe.status, 0) << safe.out;
  EXPECT_NE(safe.out.find("installed tool-7.16"), std::string::npos) << safe.out;
  const std::string saved = root.readFile("ram/MANIFEST");
  for (const char* kept : {"/flash/bin/same ", "/flash/bin/same\n", "/flash/lib/big ", "/flash/lib/big\n"}) {
    EXPECT_EQ(saved.find(kept), std::string::npos) << kept << " in\n" << saved;
  }
  for (const char* line : {"M /flash/bin/changed ", "M /flash/bin/mode ", "M /flash/bin/new ", "U /flash/bin/gone\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " not in\n" << saved;
  }
}

// On a full flash the space check counts what will be written: an upgrade whose large file
// is unchanged fits, although writing that file again would not.
TEST_F(FlashWritesTest, UpgradeThatFitsBecauseItsLargeFileIsEqualIsNotRefused) {
  if (!putFlashOnSmallTmpfs()) GTEST_SKIP() << "cannot mount";
  ASSERT_TRUE(root.makeDir("flash/var/pdb"));
  const std::string large = noise(200 * 1024, 2);
  ASSERT_EQ(run(root, {"-"}, sign(tool(v1).addFile("lib/large", large).addFile("bin/a", "a"))).status, 0);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk",
                             sign(tool(v2).addFile("lib/large", large).addFile("bin/a", "aa").addFile(
                                 "lib/added", noise(70 * 1024, 3)))));
  RunResult r = run(root, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("not enough space"), std::string::npos) << r.out;
  EXPECT_EQ(root.readFile("flash/bin/a"), "aa");
  EXPECT_EQ(root.readFile("flash/lib/added").size(), 70u * 1024);
  EXPECT_TRUE(root.readFile("flash/lib/large") == large);
}

// A package that is not an image package is not copied whole to flash beside its files: one
// whose files fill most of the flash still fits.
TEST_F(FlashWritesTest, PackageThatIsNoImageIsNotCopiedToFlash) {
  if (!putFlashOnSmallTmpfs()) GTEST_SKIP() << "cannot mount";
  ASSERT_TRUE(root.makeDir("flash/var/pdb"));
  const std::string large = noise(300 * 1024, 4);
  RunResult r = run(root, {"-"}, sign(tool(v1).addFile("lib/large", large)));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(root.readFile("flash/lib/large") == large);
  EXPECT_FALSE(root.exists("flash/var/pdb/image"));
}

}  // namespace
