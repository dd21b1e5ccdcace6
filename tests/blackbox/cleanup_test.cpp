// "--cleanup" on a database under a test root: the scheduled actions are carried out, the
// packages not made for the current system are uninstalled, and the changes are committed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;

// Packed versions as the database stores them (decimal): 3.22 final is the boundary.
const std::string v3_22 = std::to_string(0x03166600u);
const std::string v3_30 = std::to_string(0x031E6600u);
const std::string justBelow3_22 = std::to_string(0x031665FFu);

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.makeDir("ram"));
    addPackage("system", v3_30, "", "flash/bin/system\n");
    addPackage("nodeps", v3_22, "", "flash/bin/nodeps\n");
    addPackage("below", v3_22, "system " + justBelow3_22 + " 0\n", "");
    addPackage("app", v3_22, "system " + v3_22 + " 0\n", "flash/bin/app\n");
    addPackage("tool", v3_22, "system " + v3_22 + " 0\n", "");
    addPackage("opt", v3_22, "system " + v3_22 + " 0\n", "");
    addPackage("gadget", v3_22, "system " + v3_22 + " 0\n", "flash/lib/gadget.so\n");
    ASSERT_TRUE(root.writeFile("flash/var/pdb/opt/disabled", "auto\n"));
    ASSERT_TRUE(root.writeFile("ram/pdb/tool/schedule", "disable\n"));
    ASSERT_TRUE(root.writeFile("ram/pdb/opt/schedule", "enable\n"));
    ASSERT_TRUE(root.writeFile("ram/pdb/gadget/schedule", "uninstall\n"));
  }

  // A package directory with its version, deps and files list, and the files it lists.
  void addPackage(const std::string& name, const std::string& version, const std::string& deps,
                  const std::string& files) {
    std::string dir = "flash/var/pdb/" + name + "/";
    ASSERT_TRUE(root.writeFile(dir + "version", version + " 1700000000\n"));
    ASSERT_TRUE(root.writeFile(dir + "deps", deps));
    ASSERT_TRUE(root.writeFile(dir + "files", files));
    size_t start = 0;
    while (start < files.size()) {
      size_t end = files.find('\n', start);
      ASSERT_TRUE(root.writeFile(files.substr(start, end - start), "content"));
      start = end + 1;
    }
  }

  // A second disabled package scheduled for enabling, built later than "opt".
  void addNewerToEnable() {
    addPackage("newer", v3_22, "system " + v3_22 + " 0\n", "");
    ASSERT_TRUE(root.writeFile("flash/var/pdb/newer/version", v3_22 + " 1800000000\n"));
    ASSERT_TRUE(root.writeFile("flash/var/pdb/newer/disabled", "auto\n"));
    ASSERT_TRUE(root.writeFile("ram/pdb/newer/schedule", "enable\n"));
  }

  RunResult cleanup(std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.args = {"-r", root.path(), "--cleanup", "--show"};
    options.env = std::move(env);
    return testsupport::runInstaller(options);
  }

  TempRoot root;
};

const std::string ignoredShow = "installer: \"--show\" after \"--cleanup\" is ignored\n";

TEST_F(CleanupTest, CarriesOutTheScheduleAndUninstallsObsoletePackages) {
  testsupport::TreeSnapshot before = testsupport::snapshotTree(root.path());
  RunResult result = cleanup();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, ignoredShow);  // parsing ends at "--cleanup", and says so
  // The schedule is carried out silently first; the obsolete packages go silently after.
  EXPECT_EQ(result.out.find("disabled"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("uninstalled"), std::string::npos) << result.out;
  EXPECT_EQ(testsupport::diffTrees(before, testsupport::snapshotTree(root.path())),
            "- flash/bin/nodeps: file 0644 \"content\"\n"
            "- flash/lib/gadget.so: file 0644 \"content\"\n"
            "- flash/var/pdb/below: dir 0755\n"
            "- flash/var/pdb/below/deps: file 0644 \"system " + justBelow3_22 + " 0\\n\"\n"
            "- flash/var/pdb/below/files: file 0644 \"\"\n"
            "- flash/var/pdb/below/version: file 0644 \"" + v3_22 + " 1700000000\\n\"\n"
            "- flash/var/pdb/gadget: dir 0755\n"
            "- flash/var/pdb/gadget/deps: file 0644 \"system " + v3_22 + " 0\\n\"\n"
            "- flash/var/pdb/gadget/files: file 0644 \"flash/lib/gadget.so\\n\"\n"
            "- flash/var/pdb/gadget/version: file 0644 \"" + v3_22 + " 1700000000\\n\"\n"
            "- flash/var/pdb/nodeps: dir 0755\n"
            "- flash/var/pdb/nodeps/deps: file 0644 \"\"\n"
            "- flash/var/pdb/nodeps/files: file 0644 \"flash/bin/nodeps\\n\"\n"
            "- flash/var/pdb/nodeps/version: file 0644 \"" + v3_22 + " 1700000000\\n\"\n"
            "- flash/var/pdb/opt/disabled: file 0644 \"auto\\n\"\n"
            "+ flash/var/pdb/opt/enabled: file 0600 \"user\\n\"\n"
            "+ flash/var/pdb/tool/disabled: file 0600 \"user\\n\"\n");
}

// A change that would fail is found before the first change: the commit is refused whole.
TEST_F(CleanupTest, ExitsOneAndChangesNothingWhenTheCommitCannotCarryOutAChange) {
  // A directory where the "enabled" file must go: the move into place would fail.
  ASSERT_TRUE(root.writeFile("flash/var/pdb/opt/enabled/keep", "x"));
  testsupport::TreeSnapshot before = testsupport::snapshotTree(root.path(), {"flash/postlog"});
  RunResult result = cleanup();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, ignoredShow + "rename: Is a directory\n");
  EXPECT_EQ(testsupport::diffTrees(before, testsupport::snapshotTree(root.path(), {"flash/postlog"})), "");
}

// The flagged state is read from the device before the run starts. Of the packages to be
// enabled, the first (silent) pass enables only those with the latest build time; the one it
// dropped keeps its request and is enabled by the second pass, which reports it.
TEST_F(CleanupTest, FlaggedStateLeavesTheOlderBuildToTheSecondPass) {
  addNewerToEnable();

  RunResult result = cleanup({{"INSTALLER_FLAGGED_STATE", "1"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("enabled opt-3.22\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("enabled newer"), std::string::npos) << result.out;
  EXPECT_EQ(root.readFile("flash/var/pdb/newer/enabled"), "user\n");
  EXPECT_EQ(root.readFile("flash/var/pdb/opt/enabled"), "user\n");
}

TEST_F(CleanupTest, WithoutFlaggedStateTheFirstPassEnablesBoth) {
  addNewerToEnable();

  RunResult result = cleanup({{"INSTALLER_FLAGGED_STATE", "0"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find("enabled"), std::string::npos) << result.out;
  EXPECT_EQ(root.readFile("flash/var/pdb/newer/enabled"), "user\n");
  EXPECT_EQ(root.readFile("flash/var/pdb/opt/enabled"), "user\n");
}

}  // namespace
