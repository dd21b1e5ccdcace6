// The command line of the real installer: option order, the usage case, the early exits,
// and "--commit"/"--cancel", which act on the process's own root before any root change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "staging/manifest.h"
#include "staging/manifestFile.h"
#include "platform/fileSystem.h"
#include "tests/support/process.h"
#include "tests/support/testManifest.h"
#include "tests/support/tree.h"

namespace {

using testsupport::InstallerRoot;
using testsupport::RunOptions;
using testsupport::RunResult;

const char* const usage = "usage: installer [-q] [-r <root>] [-]\n";
const char* const finishing = "finishing install... \b \n";

RunOptions withArgs(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

// Only argument lists that end in the usage case run outside a root of their own: they stop
// before anything is read or written.
TEST(OptionsTest, UnrecognisedOrIncompleteArgumentsPrintUsageAndExitZero) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"--bogus"}, usage},
      {{""}, usage},
      {{"-r"}, usage},                 // "-r" without a value falls through to the usage case
      {{"-q", "-down", "-r"}, usage},  // also as the last of several
      {{"-qr"}, usage},                // options are never combined
      {{"--show=1"}, usage},
      {{"-b", "--force", "--noupgrade", "-i", "-x"}, usage},
      {{"--reinstall", "-x"}, "\nResuming upgrade...\nusage: installer [-q] [-r <root>] [-]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = testsupport::runInstaller(withArgs(c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// "--help" and "--version" end the options like the usage case: nothing is read or written.
TEST(OptionsTest, HelpListsEveryOptionOnALineOfItsOwn) {
  RunResult result = testsupport::runInstaller(withArgs({"--help", "--bogus"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind(usage, 0), 0u) << result.out;
  for (const char* option : {"-", "-q", "-r <root>", "-down", "--reinstall", "--safe", "--commit", "--cancel",
                             "--show", "--cleanup", "-b, --force, --noupgrade, -i", "--help", "--version"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(result.out.find(std::string("\n  ") + option + " "), std::string::npos) << result.out;
  }
}

TEST(OptionsTest, VersionNamesTheBuildAndTheFingerprintsOfTheTrustedKeys) {
  RunResult result = testsupport::runInstaller(withArgs({"--version"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The fingerprint is SHA-256 of the key's 32 bytes; pkgtool keys prints the same lines.
  std::regex form(
      "installer [0-9.]+ \\([A-Za-z]* build\\)\n"
      "legacy key SHA256:[0-9a-f]{64}( \\(test key\\))?\n"
      "EdDSA key SHA256:[0-9a-f]{64}( \\(test key\\))?\n");
  EXPECT_TRUE(std::regex_match(result.out, form)) << result.out;
}

TEST(OptionsTest, BoardQemuP9ExitsAtOnceBeforeAnyOption) {
  RunOptions options = withArgs({"--bogus"});
  options.env = {{"board", "qemu_p9"}};
  RunResult result = testsupport::runInstaller(options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);

  options.env = {{"board", "qemu_p9x"}};
  EXPECT_EQ(testsupport::runInstaller(options).out, usage);
}

class SavedManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::canChroot()) GTEST_SKIP() << "a root of its own needs the privilege to change roots";
    ASSERT_TRUE(root.ready());
    ASSERT_TRUE(root.makeDir("flash/var/pdb"));  // the database directory keeps the commit record
    ASSERT_TRUE(root.makeDir("ram"));
  }

  RunResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options = withArgs(std::move(args));
    options.env = std::move(env);
    return root.run(options);
  }

  InstallerRoot root;
};

// A saved upgrade: the old package directory goes, new files come from the RAM disk into
// directories that do not exist yet, a link replaces a file.
TEST_F(SavedManifestTest, CommitAppliesTheSavedManifestAndLeavesTheFile) {
  ASSERT_TRUE(root.writeFile("flash/var/pdb/old/version", "1"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/old/.hidden", "h"));
  ASSERT_TRUE(root.writeFile("flash/bin/tool", "old tool"));
  ASSERT_TRUE(root.writeFile("ram/tmpAAAAAA", "new file", 0640));
  ASSERT_TRUE(root.writeFile("ram/tmpBBBBBB", "7.2\n"));
  std::string manifest =
      "L /flash/bin/tool /flash/pkg/tool\n"
      "M /flash/pkg/tool /ram/tmpAAAAAA\n"
      "M /flash/var/pdb/new/version /ram/tmpBBBBBB\n"
      "U /flash/var/pdb/old/\n";
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", manifest));
  testsupport::TreeSnapshot before = root.snapshot();

  RunResult result = run({"--commit"});
  EXPECT_EQ(result.out, finishing);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testsupport::diffTrees(before, root.snapshot()),
            "~ flash/bin/tool: file 0644 \"old tool\" => link -> /flash/pkg/tool\n"
            "+ flash/pkg: dir 0755\n"
            "+ flash/pkg/tool: file 0640 \"new file\"\n"
            "+ flash/var/pdb/new: dir 0755\n"
            "+ flash/var/pdb/new/version: file 0644 \"7.2\\n\"\n"
            "- flash/var/pdb/old/version: file 0644 \"1\"\n"
            "- ram/tmpAAAAAA: file 0640 \"new file\"\n"
            "- ram/tmpBBBBBB: file 0644 \"7.2\\n\"\n");

  // Once more, after an interruption: every source is gone, which is reported but not a failure.
  result = run({"--commit"});
  EXPECT_EQ(result.out, finishing);
  EXPECT_EQ(result.err, "rename: No such file or directory\nrename: No such file or directory\n");
  EXPECT_EQ(result.status, 0);
}

// Removals and links come before every move, whatever the key order: here the move's source
// is removed first, so the move finds nothing.
TEST_F(SavedManifestTest, CommitRemovesBeforeItMoves) {
  ASSERT_TRUE(root.writeFile("flash/z", "z"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/a /flash/z\nU /flash/z\n"));
  RunResult result = run({"--commit"});
  EXPECT_EQ(result.err, "rename: No such file or directory\n");
  EXPECT_FALSE(root.exists("flash/a"));
  EXPECT_FALSE(root.exists("flash/z"));
}

TEST_F(SavedManifestTest, CommitActsOnTheProcessRootWhateverComesBefore) {
  ASSERT_TRUE(root.writeFile("ram/tmpAAAAAA", "x"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/a /ram/tmpAAAAAA\n"));
  ASSERT_TRUE(root.writeFile("sub/ram/tmpAAAAAA", "sub"));
  ASSERT_TRUE(root.writeFile("sub/ram/MANIFEST", "M /flash/a /ram/tmpAAAAAA\n"));
  testsupport::TreeSnapshot before = root.snapshot();

  // Neither "-q" nor "-r" has taken effect when "--commit" is met.
  RunResult result = run({"-q", "-r", "/sub", "--commit", "--bogus"});
  EXPECT_EQ(result.out, finishing);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testsupport::diffTrees(before, root.snapshot()),
            "+ flash/a: file 0644 \"x\"\n"
            "- ram/tmpAAAAAA: file 0644 \"x\"\n");
}

TEST_F(SavedManifestTest, CommitWithoutManifestCommitsNothing) {
  testsupport::TreeSnapshot before = root.snapshot();
  RunResult result = run({"--commit"});
  EXPECT_EQ(result.out, finishing);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testsupport::diffTrees(before, root.snapshot()), "");
}

TEST_F(SavedManifestTest, CancelDeletesTheManifestAndTheTemporaryFilesOfItsMoves) {
  ASSERT_TRUE(root.writeFile("ram/tmpAb12Cd", "staged in RAM"));
  ASSERT_TRUE(root.writeFile("flash/pkg/tmpZZZZZZ", "staged beside its target"));
  ASSERT_TRUE(root.writeFile("flash/keep/source", "a plain move's source stays"));
  ASSERT_TRUE(root.writeFile("flash/keep/tmpfile", "not the temporary pattern"));
  ASSERT_TRUE(root.writeFile("flash/keep/tmp-1.txt", "nor is this"));
  ASSERT_TRUE(root.writeFile("flash/old", "a removal is not carried out"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST",
                             "M /flash/a /ram/tmpAb12Cd\n"
                             "M /flash/b /flash/keep/source\n"
                             "M /flash/c /flash/keep/tmpfile\n"
                             "M /flash/e /flash/keep/tmp-1.txt\n"
                             "U /flash/old\n"
                             "M /flash/pkg/d /flash/pkg/tmpZZZZZZ\n"
                             "L /flash/tmpLLLLLL /flash/keep/tmpLINK00\n"));
  testsupport::TreeSnapshot before = root.snapshot({"ram/MANIFEST"});

  RunResult result = run({"--cancel"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(root.exists("ram/MANIFEST"));
  EXPECT_EQ(testsupport::diffTrees(before, root.snapshot({"ram/MANIFEST"})),
            "- flash/pkg/tmpZZZZZZ: file 0644 \"staged beside its target\"\n"
            "- ram/tmpAb12Cd: file 0644 \"staged in RAM\"\n");

  result = run({"--cancel"});  // nothing saved: nothing to do, nothing said
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
}

// A saved Manifest written by this build with paths holding spaces and backslashes comes back
// whole in another process.
TEST_F(SavedManifestTest, PathsWithSpacesSurviveTheSavedManifest) {
  ASSERT_TRUE(root.writeFile("ram/tmpAAAAAA", "spaced"));
  ASSERT_TRUE(root.writeFile("flash/old dir/old file", "old"));
  {
    platform::RealFileSystem rooted(root.path());
    platform::ScopedFileSystem scope(rooted);
    Manifest manifest;
    stageMove(manifest, "/ram/tmpAAAAAA", "/flash/new dir/a b\\c");
    stageLink(manifest, "/flash/new dir/a b\\c", "/flash/link to it");
    putChange(manifest, "/flash/old dir/old file", Change{ChangeKind::remove, ""});
    ASSERT_TRUE(writeManifest(manifest, "/ram/MANIFEST"));
  }
  testsupport::TreeSnapshot before = root.snapshot();
  EXPECT_EQ(run({"--commit"}).err, "");
  std::string diff = testsupport::diffTrees(before, root.snapshot());
  EXPECT_EQ(diff,
            "+ flash/link to it: link -> /flash/new dir/a b\\c\n"
            "+ flash/new dir: dir 0755\n"
            "+ flash/new dir/a b\\c: file 0644 \"spaced\"\n"
            "- flash/old dir/old file: file 0644 \"old\"\n"
            "- ram/tmpAAAAAA: file 0644 \"spaced\"\n");
}

// An argument after "-r" is the root, even "--commit"; a root that cannot be entered ends the
// run before anything is touched.
TEST_F(SavedManifestTest, RootThatCannotBeEnteredExitsOneAndTouchesNothing) {
  ASSERT_TRUE(root.writeFile("ram/tmpAAAAAA", "x"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/a /ram/tmpAAAAAA\n"));
  ASSERT_TRUE(root.writeFile("flash/file", ""));
  testsupport::TreeSnapshot before = root.snapshot();
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-r", "--commit"}, "chroot: No such file or directory\n"},
      {{"-r", "/missing", "-"}, "chroot: No such file or directory\n"},
      {{"-r", "/flash/file", "--show"}, "chroot: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = run(c.args, {{"board", "x"}});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::diffTrees(before, root.snapshot()), "");
  }
}

TEST_F(SavedManifestTest, BoardQemuP9LeavesTheSavedManifestAlone) {
  ASSERT_TRUE(root.writeFile("ram/tmpAAAAAA", "x"));
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/a /ram/tmpAAAAAA\n"));
  testsupport::TreeSnapshot before = root.snapshot();
  for (const char* option : {"--commit", "--cancel"}) {
    RunResult result = run({option}, {{"board", "qemu_p9"}});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(testsupport::diffTrees(before, root.snapshot()), "");
}

}  // namespace

namespace {

// A user without the privilege to change roots still enters the root given with "-r" (in a
// user namespace of its own); where the system allows no such namespace, the run stops as
// any failed root change does.
TEST(RootChangeTest, UnprivilegedUserEntersTheRootOrStops) {
  const uid_t nobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs privileges to run a program as another user";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare to ask about user namespaces";
  RunOptions asNobody;
  asNobody.uid = nobody;
  asNobody.gid = nobody;
  asNobody.args = {"-U", "true"};
  // An emulated installer cannot: the emulator's own threads keep a process out of a new
  // user namespace.
  bool namespaces =
      !testsupport::runsEmulated() && testsupport::runProgram("/usr/bin/unshare", asNobody).status == 0;

  // Copies that the user can reach, wherever the build tree and the target's libraries are.
  testsupport::InstallerCopy installer;
  if (!installer.ready()) GTEST_SKIP() << "cannot copy the installer and the libraries it loads";
  testsupport::TempRoot root;
  ASSERT_TRUE(root.writeFile("flash/var/pdb/inroot/version", std::to_string(0x07116202) + " 0\n"));
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  testsupport::TreeSnapshot before = testsupport::snapshotTree(root.path());

  asNobody.args = {"-r", root.path(), "--show"};
  RunResult result = installer.run(asNobody);
  if (namespaces) {
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\ninroot "), std::string::npos) << result.out;  // the root's own database
    EXPECT_EQ(result.status, 0);
  } else {
    EXPECT_EQ(result.err, "chroot: Operation not permitted\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(testsupport::diffTrees(before, testsupport::snapshotTree(root.path())), "");
}

}  // namespace
