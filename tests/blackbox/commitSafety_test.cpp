// What a commit must never do, seen from outside: lose a file another package still lists,
// leave a package half installed when a change cannot be made, or leave a dead run's
// temporary files behind for good. The real installer on temporary roots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"

namespace {

using testsupport::finalVersion;
using testsupport::hasTemporaryFile;
using testsupport::sign;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);

class CommitSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  }

  RunResult run(std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return testsupport::runInstaller(options);
  }
  RunResult install(const std::string& bytes) { return run({"-"}, bytes); }
  TreeSnapshot tree() const { return testsupport::snapshotTree(root.path(), {"flash/postlog"}); }

  TempRoot root;
};

// Two packages ship "lib/shared.so". Whatever removes one of them, the file stays for the
// other: an uninstall, a disable, an upgrade to a version without it, a bundle that drops the
// member holding it; it goes with the last package that lists it.
TEST_F(CommitSafetyTest, FileAnotherPackageListsSurvivesEveryRemoval) {
  auto shipping = [](const char* name, uint32_t v) {
    return TestPackage().name(name).version(v).addFile(std::string("bin/") + name, name).addFile("lib/shared.so", name);
  };
  ASSERT_EQ(install(sign(shipping("a", v1))).status, 0);
  ASSERT_EQ(install(sign(shipping("b", v1))).status, 0);

  // Upgraded to a version without it.
  ASSERT_EQ(install(sign(TestPackage().name("a").version(v2).addFile("bin/a", "a2"))).status, 0);
  EXPECT_EQ(root.readFile("flash/lib/shared.so"), "b");

  // A bundle whose new version drops the member holding it.
  TestBundle first = TestBundle().name("set").version(v1).member(shipping("m", v1)).member(shipping("n", v1));
  first.layout.imagePayload = "";
  ASSERT_EQ(install(sign(first)).status, 0);
  TestBundle second = TestBundle().name("set").version(v2).member(shipping("m", v2));
  second.layout.imagePayload = "";
  ASSERT_EQ(install(sign(second)).status, 0);
  EXPECT_FALSE(root.exists("flash/var/pdb/n"));
  EXPECT_FALSE(root.exists("flash/bin/n"));
  EXPECT_EQ(root.readFile("flash/lib/shared.so"), "m");

  // Disabled: its files stay where they are, the shared one with them.
  ASSERT_TRUE(root.writeFile("ram/pdb/b/schedule", "disable\n"));
  ASSERT_EQ(run({}).status, 0);
  ASSERT_TRUE(root.exists("flash/var/pdb/b/disabled"));
  EXPECT_EQ(root.readFile("flash/lib/shared.so"), "m");
  EXPECT_TRUE(root.exists("flash/bin/b"));

  // Uninstalled, one after the other and then both at once.
  ASSERT_TRUE(root.writeFile("ram/pdb/b/schedule", "uninstall\n"));
  ASSERT_EQ(run({}).status, 0);
  ASSERT_FALSE(root.exists("flash/var/pdb/b"));
  EXPECT_TRUE(root.exists("flash/lib/shared.so"));
  ASSERT_TRUE(root.writeFile("ram/pdb/set/schedule", "uninstall\n"));
  ASSERT_EQ(install(sign(TestPackage().name("keep").version(v1))).status, 0);
  EXPECT_FALSE(root.exists("flash/var/pdb/m"));
  EXPECT_FALSE(root.exists("flash/lib/shared.so"));
}

// A files entry that names a directory takes it only when it is empty: another package's
// files in it stay.
TEST_F(CommitSafetyTest, RemovedDirectoryEntryKeepsWhatOthersPutInIt) {
  ASSERT_EQ(install(sign(TestPackage().name("a").version(v1).addFile("etc/a.conf", "a"))).status, 0);
  ASSERT_EQ(install(sign(TestPackage().name("b").version(v1).addFile("etc/b.conf", "b"))).status, 0);
  ASSERT_TRUE(root.writeFile("flash/var/pdb/a/files", "flash/etc\nflash/etc/a.conf\n"));
  ASSERT_TRUE(root.writeFile("ram/pdb/a/schedule", "uninstall\n"));
  ASSERT_EQ(run({}).status, 0);
  ASSERT_FALSE(root.exists("flash/var/pdb/a"));
  EXPECT_FALSE(root.exists("flash/etc/a.conf"));
  EXPECT_EQ(root.readFile("flash/etc/b.conf"), "b");
}

// A directory of the old version becomes a file of the new one: the removals empty it, so it
// gives way. When another package's file keeps it, the upgrade is refused before anything
// changes: exit 1, the old version whole, no temporary file left.
TEST_F(CommitSafetyTest, DirectoryBecomingAFileGivesWayOnlyWhenEmptied) {
  auto tool = [](uint32_t v) { return TestPackage().name("tool").version(v).buildTime(1700000000); };
  ASSERT_EQ(install(sign(tool(v1).addFile("lib/x", "x"))).status, 0);
  RunResult r = install(sign(tool(v2).addFile("lib", "now a file")));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(root.readFile("flash/lib"), "now a file");
  EXPECT_EQ(root.readFile("flash/var/pdb/tool/files"), "flash/lib\n");

  ASSERT_EQ(install(sign(tool(v1).addFile("opt/x", "x"))).status, 1) << "a downgrade is refused";
  ASSERT_EQ(install(sign(TestPackage().name("other").version(v1).addFile("opt/y", "y"))).status, 0);
  ASSERT_EQ(install(sign(tool(finalVersion(7, 17)).addFile("opt/x", "x"))).status, 0);
  const TreeSnapshot before = tree();
  r = install(sign(tool(finalVersion(7, 18)).addFile("opt", "now a file")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rename: Is a directory\n");
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
  EXPECT_FALSE(hasTemporaryFile(tree()));
}

// A run that died before its commit left its mark, temporary files beside their targets and in
// the RAM disk, and its kept copy; the next start sweeps them, but keeps what the saved
// Manifest refers to and a file an installed package lists, whatever its name.
TEST_F(CommitSafetyTest, NextStartSweepsADeadRunsTemporaryFiles) {
  ASSERT_EQ(install(sign(TestPackage().name("odd").version(v1).addFile("data/tmpAbCdEf", "a package's own"))).status, 0);
  const TreeSnapshot clean = tree();
  ASSERT_TRUE(root.writeFile("flash/var/pdb/.commit", ""));
  ASSERT_TRUE(root.writeFile("flash/bin/tmpQwErTy", "staged"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/odd/tmp123456", "staged"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/image", "kept copy"));
  ASSERT_TRUE(root.writeFile("ram/tmpZzZzZz", "staged in RAM"));
  ASSERT_TRUE(root.writeFile("flash/keep/tmpSaved1", "the saved Manifest's"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/keep/file /flash/keep/tmpSaved1\n"));

  RunResult r = run({"--show"});
  ASSERT_EQ(r.status, 0) << r.out;
  TreeSnapshot after = tree();
  EXPECT_EQ(testsupport::diffTrees(clean, after),
            "+ flash/bin: dir 0755\n"
            "+ flash/keep: dir 0755\n"
            "+ flash/keep/tmpSaved1: file 0644 \"the saved Manifest's\"\n"
            "+ flash/var/pdb/.commit: file 0644 \"\"\n"
            "+ ram/MANIFEST: file 0644 \"M /flash/keep/file /flash/keep/tmpSaved1\\n\"\n");

  // Once the saved Manifest is gone, so are its files, and the mark.
  ASSERT_EQ(::unlink(root.at("ram/MANIFEST").c_str()), 0);
  ASSERT_EQ(run({"--show"}).status, 0);
  EXPECT_EQ(testsupport::diffTrees(clean, tree()), "+ flash/bin: dir 0755\n+ flash/keep: dir 0755\n");
}

}  // namespace
