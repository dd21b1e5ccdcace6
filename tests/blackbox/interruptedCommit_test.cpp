// A saved upgrade ("--safe") whose "--commit" is cut short at every step, as a power loss
// would: the test copy of the installer ends the process before its k-th change of a file
// when INSTALLER_TEST_EXIT_AT=k. A second "--commit" must leave exactly the tree that one
// uninterrupted commit leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "tests/support/interruptingFileSystem.h"
#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;

using testsupport::InstallerRoot;
using testsupport::InterruptingFileSystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);


TestPackage tool(uint32_t v) { return TestPackage().name("tool").version(v).buildTime(1700000000); }
TestBundle set(uint32_t v, std::vector<const char*> members) {
  TestBundle b = TestBundle().name("set").version(v);
  b.layout.imagePayload = "";
  for (const char* name : members) {
    b.member(TestPackage().name(name).version(v).addFile(std::string("bin/") + name, name + std::to_string(v >> 16)));
  }
  return b;
}

class InterruptedCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!root.ready()) GTEST_SKIP() << "cannot prepare a root for --commit";
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  }

  RunResult run(std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return testsupport::runInstaller(options);
  }
  RunResult commit(long exitAt = 0) {
    RunOptions options;
    options.args = {"--commit"};
    if (exitAt > 0) options.env = {{"INSTALLER_TEST_EXIT_AT", std::to_string(exitAt)}};
    return root.run(options);
  }
  TreeSnapshot tree() const { return root.snapshot({"flash/postlog"}); }
  bool restore(const TreeSnapshot& snapshot) {
    return testsupport::restoreTree(root.path(), snapshot, root.ownPaths());
  }

  // Installs v1, saves the upgrade to v2, then interrupts its commit at every step.
  void checkEveryInterruption() {
    const TreeSnapshot staged = tree();
    ASSERT_TRUE(staged.count("ram/MANIFEST"));
    RunResult whole = commit();
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const TreeSnapshot committed = tree();
    ASSERT_NE(testsupport::diffTrees(staged, committed), "");

    long points = 0;
    for (long k = 1;; ++k) {
      ASSERT_TRUE(restore(staged));
      RunResult cut = commit(k);
      if (cut.status == 0) break;  // fewer than k steps: the commit ran whole
      ASSERT_EQ(cut.status, InterruptingFileSystem::exitStatus) << "step " << k << ": " << cut.out << cut.err;
      ++points;
      RunResult again = commit();
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      TreeSnapshot after = tree();
      ASSERT_EQ(testsupport::diffTrees(committed, after), "") << "after an interruption before step " << k;
    }
    RecordProperty("interruptions", static_cast<int>(points));
    EXPECT_GT(points, 5);
  }

  // Holds the test copy of the installer, which runs every "--commit", whole or cut; the runs
  // that stage the upgrade are the shipped installer's.
  InstallerRoot root{testsupport::interruptibleInstallerPath()};
};

TEST_F(InterruptedCommitTest, SecondCommitFinishesAnUpgradeCutShortAtAnyStep) {
  ASSERT_EQ(run({"-"}, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1").addFile("lib/old/x", "x"))).status, 0);
  ASSERT_EQ(run({"-"}, sign(set(v1, {"core", "gone"}))).status, 0);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk",
                             sign(tool(v2).provide("toolkit").addFile("bin/a", "a2").addFile("lib/new/y", "y"))));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/set.npk", sign(set(v2, {"core", "extra"}))));
  RunResult staged = run({"--safe"});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  checkEveryInterruption();
}

// The interruption lives only in the test copy: the shipped installer runs whole with the
// variable set.
TEST_F(InterruptedCommitTest, ShippedInstallerIgnoresTheInterruptionVariable) {
  RunOptions options;
  options.args = {"-r", root.path(), "-"};
  options.input = sign(tool(v1).addFile("bin/a", "a1"));
  options.env = {{"INSTALLER_TEST_EXIT_AT", "1"}};
  RunResult result = testsupport::runInstaller(options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(root.readFile("flash/bin/a"), "a1");
}

// When the flash has too little room, the staged files wait in "/ram" on another file system
// and the commit copies them across: an interruption in the middle of a copy must not leave
// its half-made temporary file behind.
TEST_F(InterruptedCommitTest, SecondCommitFinishesCopiesAcrossFileSystems) {
  if (::mount("tmpfs", root.at("ram").c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root.at("ram")};
  ASSERT_EQ(run({"-"}, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1"))).status, 0);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk",
                             sign(tool(v2).addFile("bin/a", "a2").addFile("bin/c", std::string(20000, 'c')))));
  RunResult staged = run({"--safe"});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  // Move every staged file to "/ram", as a nearly full flash would have placed it.
  std::string manifest = root.readFile("ram/MANIFEST"), moved;
  for (size_t start = 0, end; (end = manifest.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = manifest.substr(start, end - start);
    size_t space = line.rfind(' ');
    if (line.rfind("M ", 0) == 0 && line.compare(space + 1, 4, "/ram") != 0) {
      std::string source = line.substr(space + 1);
      std::string inRam = "/ram" + source.substr(source.rfind('/'));
      ASSERT_EQ(::rename(root.at(source).c_str(), root.at(inRam).c_str()), -1);  // another file system
      ASSERT_TRUE(root.writeFile(inRam, root.readFile(source)));
      ::unlink(root.at(source).c_str());
      line = line.substr(0, space + 1) + inRam;
    }
    moved += line + "\n";
  }
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", moved));
  checkEveryInterruption();
}

}  // namespace
