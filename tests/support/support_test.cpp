// The test helpers themselves: a wrong snapshot or a lost byte of output would make every
// black-box test meaningless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/process.h"
#include "tests/support/tempRoot.h"
#include "tests/support/tree.h"

namespace testsupport {
namespace {

TEST(TreeTest, DiffShowsAddedRemovedAndChangedPathsButNotDates) {
  TempRoot root;
  ASSERT_TRUE(root.writeFile("flash/a", "one"));
  ASSERT_TRUE(root.writeFile("flash/gone", ""));
  ASSERT_TRUE(root.makeSymlink("flash/link", "/flash/a"));
  ASSERT_TRUE(root.writeFile("flash/long", std::string(60, 'x') + "1"));
  TreeSnapshot before = snapshotTree(root.path());
  // Two snapshots of the unchanged tree must give an empty diff, so times read between them never
  // show up as changes.
  EXPECT_EQ(diffTrees(before, snapshotTree(root.path())), "");

  ASSERT_TRUE(root.writeFile("flash/a", "two\n", 0755));
  ASSERT_EQ(unlink(root.at("flash/gone").c_str()), 0);
  ASSERT_TRUE(root.writeFile("flash/long", std::string(60, 'x') + "2"));
  ASSERT_TRUE(root.makeDir("flash/new/dir", 0700));
  // The ignore list hides flash/new/dir, but its parent flash/new still shows as added. Long
  // contents are cut to 48 characters plus the total size, and the first differing byte (60) is
  // named, because the two shown prefixes are equal.
  EXPECT_EQ(diffTrees(before, snapshotTree(root.path(), {"flash/new/dir"})),
            "~ flash/a: file 0644 \"one\" => file 0755 \"two\\n\"\n"
            "- flash/gone: file 0644 \"\"\n"
            "~ flash/long: file 0644 \"" + std::string(48, 'x') + "\"... (61 bytes) => file 0644 \"" +
                std::string(48, 'x') + "\"... (61 bytes) (differs from byte 60)\n"
            "+ flash/new: dir 0755\n");
}

TEST(TempRootTest, IsRemovedWithEverythingInItEvenWithoutPermissions) {
  std::string path;
  {
    TempRoot root;
    path = root.path();
    ASSERT_TRUE(root.writeFile("a/b/c", "x"));
    ASSERT_TRUE(root.makeSymlink("a/up", ".."));
    // With mode 0 on a/b its contents cannot be listed, yet leaving the scope must still remove
    // the whole root, including the ".." link under a.
    ASSERT_EQ(chmod(root.at("a/b").c_str(), 0), 0);
  }
  EXPECT_FALSE(pathExists(path));
}

TEST(ProcessTest, PassesInputArgumentsAndEnvironmentAndReturnsStatus) {
  RunOptions options;
  options.args = {"-c", "cat; echo \"[$board]\" >&2; echo \"[$1]\"; exit 3", "sh", "a b"};
  // The second entry for board replaces the first, as the "[y]" on err shows.
  options.env = {{"board", "x"}, {"board", "y"}};
  // 300000 bytes overflow a pipe in both directions, so the run can only finish if input is
  // written while output is read.
  options.input = std::string(300000, 'z');  // more than a pipe holds, in both directions
  RunResult result = runProgram("/bin/sh", options);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, std::string(300000, 'z') + "[a b]\n");
  EXPECT_EQ(result.err, "[y]\n");

  // A variable in the test's own environment must not reach the child, which starts from the
  // minimal environment and prints "[]".
  setenv("board", "leaked", 1);
  options.args = {"-c", "echo \"[$board]\""};
  options.env.clear();
  EXPECT_EQ(runProgram("/bin/sh", options).out, "[]\n");
  unsetenv("board");

  options.args = {"-c", "sleep 10"};
  // The one-second limit kills the sleep with SIGKILL, which is reported as status 128 + 9.
  options.timeoutSeconds = 1;
  RunResult slow = runProgram("/bin/sh", options);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.status, 128 + 9);
}

TEST(ProcessTest, InstallerRootRunsItsOwnCopyWithTheRootAsSlash) {
  if (!canChroot()) GTEST_SKIP() << "changing the root needs privileges";
  InstallerRoot root;
  ASSERT_TRUE(root.ready());
  RunOptions options;
  options.args = {"--bogus"};
  RunResult result = root.run(options);
  // An unknown option prints the usage on out with nothing on err, and the snapshot without the
  // installer's own paths must stay empty, showing that the run changed nothing.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "usage: installer [-q] [-r <root>] [-]\n");
  EXPECT_EQ(describeTree(root.snapshot()), "");
}

}  // namespace
}  // namespace testsupport

namespace {

// Every test binary gets the test vectors' directory from the build; a wrong path would
// only show later as a confusing failure of some vector test.
TEST(TestDataTest, TestVectorsAreFound) {
  const char* dir = std::getenv("INSTALLER_TESTDATA");
  // ASSERT stops the test here, so stat is never called with a null path.
  ASSERT_NE(dir, nullptr);
  struct stat st;
  EXPECT_EQ(::stat(dir, &st), 0) << dir;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
}

}  // namespace
