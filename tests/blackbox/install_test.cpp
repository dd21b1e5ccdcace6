// End to end: signed packages built by the package writer, installed by the real installer
// into a temporary root from standard input or from the download directories; the committed
// tree, database, markers, messages and exit status are checked.
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// Both versions come from finalVersion, and messages print them as "7.15" and "7.16". So v2 is
// newer than v1, and that order is what the upgrade and downgrade cases depend on.
const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);


TestPackage tool(uint32_t v = v1) { return TestPackage().name("tool").version(v).buildTime(1700000000); }

// Each test gets a fresh TempRoot, so no install state carries over between tests. Tests that need
// more than one run build that state inside the test itself.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the directories the installer expects under its root. An ASSERT in SetUp stops the
    // test before its body runs if any of them cannot be made.
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  }

  // Every run is pointed at the temporary root with "-r <root>", and the caller's arguments go
  // after it. With no "-" argument and no input, the installer takes its packages from the
  // download directories.
  RunResult run(std::vector<std::string> args, const std::string& input = "",
                std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    options.env = std::move(env);
    return testsupport::runInstaller(options);
  }
  // The "-" is appended last, so options such as "-down" or "--reinstall" come before it, and the
  // package bytes are passed on standard input.
  RunResult install(const std::string& bytes, std::vector<std::string> before = {},
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    before.push_back("-");
    return run(before, bytes, std::move(env));
  }
  // The tree apart from the post-log, which every install run may write.
  TreeSnapshot tree() const { return testsupport::snapshotTree(root.path(), {"flash/postlog"}); }
  // Only standard output is returned; the listing tests search it for the padded name and flag
  // columns.
  std::string show() { return run({"--show"}).out; }
  // Reads one record file of a package, such as version, deps, files, disabled or image, from
  // flash/var/pdb/<name>/.
  std::string db(const std::string& name, const std::string& file) const {
    return root.readFile("flash/var/pdb/" + name + "/" + file);
  }

  TempRoot root;
};

// One package exercises several things at once: file modes, an absolute entry name, a directory
// entry, a large file, a dependency, the records and the change marker.
TEST_F(InstallTest, FreshInstallCommitsFilesDatabaseAndMarker) {
  std::string bytes = sign(tool()
                               .dep("base", finalVersion(7, 1))
                               .addFile("bin/tool", "#!tool", 0100755)
                               .addFile("/etc/tool.conf", "secret", 0100600)
                               .addFile("etc", "", 040755)
                               .addFile("etc/big", std::string(100000, 'b')));
  // The dependency asks for base 7.1 or newer. A record at 7.2, in the "<version> <build time>"
  // form, satisfies it without a real base package being installed.
  ASSERT_TRUE(root.writeFile("flash/var/pdb/base/version", std::to_string(finalVersion(7, 2)) + " 1\n"));
  RunResult r = install(bytes);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  TreeSnapshot t = tree();
  EXPECT_EQ(t["flash/bin/tool"].content, "#!tool");
  EXPECT_EQ(t["flash/bin/tool"].mode, 0755u);
  EXPECT_EQ(t["flash/etc/tool.conf"].mode, 0600u);
  EXPECT_EQ(t["flash/etc/big"].size, 100000u);
  // The build time from tool() is stored after the version number.
  EXPECT_EQ(db("tool", "version"), std::to_string(v1) + " 1700000000\n");
  // The dependency record holds the name, the required version and a trailing 0.
  EXPECT_EQ(db("tool", "deps"), "base " + std::to_string(finalVersion(7, 1)) + " 0\n");
  // The files record is sorted and prefixed with "flash/". The leading "/" of "/etc/tool.conf"
  // lands under flash/etc, and the directory entry "etc" is not listed.
  EXPECT_EQ(db("tool", "files"), "flash/bin/tool\nflash/etc/big\nflash/etc/tool.conf\n");
  EXPECT_TRUE(t.count("flash/PCKGS_CHANGED"));
  EXPECT_FALSE(t.count("flash/var/pdb/image"));  // the kept copy of a plain package is dropped
  EXPECT_FALSE(hasTemporaryFile(t)) << testsupport::describeTree(t);
  EXPECT_NE(show().find("tool" + std::string(16, ' ') + "7.15"), std::string::npos) << show();
}

// bin/b was recorded only by v1 and is removed. bin/mine appears in no files record, so the
// upgrade leaves it alone.
TEST_F(InstallTest, UpgradeReplacesFilesAndRemovesWhatTheOldVersionAloneInstalled) {
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/a", "old a").addFile("bin/b", "old b"))).status, 0);
  ASSERT_TRUE(root.writeFile("flash/bin/mine", "not a package's"));
  RunResult r = install(sign(tool(v2).addFile("bin/a", "new a").addFile("bin/c", "new c")));
  ASSERT_EQ(r.status, 0) << r.out;
  TreeSnapshot t = tree();
  EXPECT_EQ(t["flash/bin/a"].content, "new a");
  EXPECT_FALSE(t.count("flash/bin/b"));
  EXPECT_EQ(t["flash/bin/c"].content, "new c");
  EXPECT_EQ(t["flash/bin/mine"].content, "not a package's");
  EXPECT_EQ(db("tool", "files"), "flash/bin/a\nflash/bin/c\n");
  EXPECT_EQ(db("tool", "version"), std::to_string(v2) + " 1700000000\n");
}

// A refused downgrade exits 1, prints the warning and leaves the tree unchanged. The same bytes
// pass once "-down" is given.
TEST_F(InstallTest, DowngradeIsRefusedUnlessAllowed) {
  ASSERT_EQ(install(sign(tool(v2).addFile("bin/a", "v2"))).status, 0);
  TreeSnapshot before = tree();
  std::string older = sign(tool(v1).addFile("bin/a", "v1"));
  RunResult refused = install(older);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("WARNING: omitting package tool-7.15: newer package tool-7.16 is already installed"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");

  RunResult allowed = install(older, {"-down"});
  EXPECT_EQ(allowed.status, 0) << allowed.out;
  EXPECT_EQ(root.readFile("flash/bin/a"), "v1");
}

// Reinstalling the same version still prints "installed" through the resume path. The snapshot
// ignores the post-log, so the tree must be unchanged after both runs.
TEST_F(InstallTest, SameVersionIsAlreadyInstalledAndStagesNothing) {
  std::string bytes = sign(tool().image("payload").addFile("bin/a", "a"));
  ASSERT_EQ(install(bytes).status, 0);
  TreeSnapshot before = tree();
  RunResult again = install(bytes);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("WARNING: omitting package tool-7.15: it is already installed"), std::string::npos);
  RunResult reinstall = install(bytes, {"--reinstall"});
  EXPECT_EQ(reinstall.status, 0);
  // The leading and trailing newlines make this match only the message on a line of its own.
  EXPECT_NE(reinstall.out.find("\nResuming upgrade...\n"), std::string::npos);
  EXPECT_NE(reinstall.out.find("installed tool-7.15\n"), std::string::npos) << reinstall.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

// The installed package a declares the conflict, so the newcomer b is the one set aside. Its files
// go under flash/x/b and it is marked disabled with "auto", while a stays enabled.
TEST_F(InstallTest, PackageAnInstalledOneConflictsWithIsInstalledDisabledUnderItsOwnTree) {
  ASSERT_EQ(install(sign(TestPackage().name("a").version(v1).conflict("b").addFile("bin/a", "a"))).status, 0);
  RunResult r = install(sign(TestPackage().name("b").version(v1).addFile("bin/b", "b")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.readFile("flash/x/b/bin/b"), "b");
  EXPECT_FALSE(root.exists("flash/bin/b"));
  EXPECT_EQ(db("b", "disabled"), "auto\n");
  EXPECT_EQ(root.readFile("flash/bin/a"), "a");
  EXPECT_FALSE(root.exists("flash/var/pdb/a/disabled"));
}

// Here the new package declares the conflict, so the installed one is marked "auto"-disabled, and
// b's files reach flash/bin directly.
TEST_F(InstallTest, NewPackageThatConflictsWithAnInstalledOneDisplacesIt) {
  ASSERT_EQ(install(sign(TestPackage().name("a").version(v1).addFile("bin/a", "a"))).status, 0);
  RunResult r = install(sign(TestPackage().name("b").version(v1).conflict("a").addFile("bin/b", "b")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.readFile("flash/bin/b"), "b");
  EXPECT_EQ(db("a", "disabled"), "auto\n");
}

// Both upgrades come from the download directory in one run without "-". The "user" mark survives,
// and u's new files go under flash/x/u. The "auto" mark is dropped, and s is installed normally.
TEST_F(InstallTest, UpgradeKeepsTheUsersChoiceAndNotTheSystems) {
  ASSERT_EQ(install(sign(TestPackage().name("u").version(v1).addFile("bin/u", "1"))).status, 0);
  ASSERT_EQ(install(sign(TestPackage().name("s").version(v1).addFile("bin/s", "1"))).status, 0);
  ASSERT_TRUE(root.writeFile("flash/var/pdb/u/disabled", "user\n"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/s/disabled", "auto\n"));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/u.npk", sign(TestPackage().name("u").version(v2).addFile("bin/u", "2"))));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/s.npk", sign(TestPackage().name("s").version(v2).addFile("bin/s", "2"))));
  RunResult r = run({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("installed u-7.16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("installed s-7.16"), std::string::npos);
  EXPECT_EQ(db("u", "disabled"), "user\n");
  EXPECT_EQ(root.readFile("flash/x/u/bin/u"), "2");
  EXPECT_FALSE(root.exists("flash/var/pdb/s/disabled"));
  EXPECT_EQ(root.readFile("flash/bin/s"), "2");
  EXPECT_TRUE(root.exists("flash/PCKGS_CHANGED"));
}

// imagePayload is emptied so that each bundle carries only its members. The stored image is then
// checked to be the whole signed bundle.
TEST_F(InstallTest, BundleInstallsMembersDisablesDefaultDisabledAndDropsOldMembers) {
  auto member = [](const char* name, uint32_t v) {
    return TestPackage().name(name).version(v).addFile(std::string("bin/") + name, name);
  };
  TestBundle first = TestBundle().name("system").version(v1).member(member("core", v1)).member(member("old", v1));
  first.layout.imagePayload = "";
  ASSERT_EQ(install(sign(first)).status, 0);
  ASSERT_TRUE(root.exists("flash/bin/old"));

  TestBundle second = TestBundle().name("system").version(v2).member(member("core", v2)).member(member("extra", v2));
  second.layout.imagePayload = "";
  second.defaultDisabled("extra");
  std::string bytes = sign(second);
  RunResult r = install(bytes);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.readFile("flash/var/pdb/system/image"), bytes);
  // "old" was a member of the first bundle only, so replacing the bundle removes both its files
  // and its record.
  EXPECT_FALSE(root.exists("flash/bin/old"));
  EXPECT_FALSE(root.exists("flash/var/pdb/old"));
  EXPECT_EQ(db("extra", "disabled"), "auto\n");
  EXPECT_EQ(root.readFile("flash/x/extra/bin/extra"), "extra");
  EXPECT_EQ(db("core", "bundle"), "system\n");

  std::string listing = show();
  // Flag columns: B marks a bundle member, and XB marks a member that is both disabled and in a
  // bundle. 14 and 12 spaces line both flag fields up so they end right before the version column.
  EXPECT_NE(listing.find("core" + std::string(14, ' ') + "B 7.16"), std::string::npos) << listing;
  EXPECT_NE(listing.find("extra" + std::string(12, ' ') + "XB 7.16"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("old "), std::string::npos);
}

// An image package keeps its whole signed file as its image record and still unpacks its entries.
TEST_F(InstallTest, ImagePackageKeepsItsFileAndABootImageGoesToItsPlace) {
  std::string image = sign(TestPackage().name("img").version(v1).image("payload").addFile("bin/i", "i"));
  ASSERT_EQ(install(image).status, 0);
  EXPECT_EQ(db("img", "image"), image);
  EXPECT_EQ(root.readFile("flash/bin/i"), "i");

  // Flag 1 together with the environment variable bootimage=1 makes this a boot image. The signed
  // bytes go to flash/bootimage, the record becomes a link to that path, the contained entry is
  // not unpacked, and UPGRADED is left.
  std::string boot = sign(TestPackage().name("kernel").version(v1).flags(1).image("k").addFile("boot/k", "k"));
  RunResult r = install(boot, {}, {{"bootimage", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  TreeSnapshot t = tree();
  EXPECT_EQ(t["flash/bootimage"].content, boot);
  EXPECT_EQ(t["flash/var/pdb/kernel/image"].type, 'l');
  EXPECT_EQ(t["flash/var/pdb/kernel/image"].linkText, "/flash/bootimage");
  EXPECT_FALSE(t.count("flash/boot/k"));  // the container of a boot image is passed over
  EXPECT_TRUE(t.count("flash/UPGRADED"));
}

// The uninstall is driven only by a schedule file in RAM, picked up by a plain run. Files outside
// gone's record, and other packages, must survive.
TEST_F(InstallTest, UninstallRemovesExactlyTheFilesThePackageInstalled) {
  ASSERT_EQ(install(sign(TestPackage().name("keep").version(v1).addFile("bin/keep", "k"))).status, 0);
  ASSERT_EQ(install(sign(TestPackage().name("gone").version(v1).addFile("bin/gone", "g").addFile("lib/g.so", "g"))).status,
            0);
  ASSERT_TRUE(root.writeFile("flash/lib/other.so", "o"));
  ASSERT_TRUE(root.writeFile("ram/pdb/gone/schedule", "uninstall\n"));
  RunResult r = run({});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(root.exists("flash/bin/gone"));
  EXPECT_FALSE(root.exists("flash/lib/g.so"));
  EXPECT_FALSE(root.exists("flash/var/pdb/gone"));
  EXPECT_TRUE(root.exists("flash/lib/other.so"));
  EXPECT_TRUE(root.exists("flash/bin/keep"));
}

// A package that cannot be installed changes nothing: the previous version stays whole.
TEST_F(InstallTest, FailedInstallChangesNothing) {
  // The snapshot is taken after the v1 install. Every case below must return to exactly this tree,
  // and v1 must still be listed.
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/a", "v1"))).status, 0);
  TreeSnapshot before = tree();
  std::string good = sign(tool(v2).addFile("bin/a", "v2").addFile("bin/b", "b"));
  std::string unsafeName = sign(tool(v2).addFile("../escape", "x"));
  TestBundle bundle = TestBundle().name("sys").version(v2).member(TestPackage().name("m1").version(v2).addFile("bin/m1", "1"));
  bundle.member(TestPackage().name("m2").version(v2).addFile("bin/m2", "2"));
  std::string badMember = sign(bundle);
  // Flipping one bit at the end of the bundle corrupts its last member's signature, while the
  // first member is still valid. No member may be committed.
  badMember[badMember.size() - 1] ^= 0x01;  // the last member's signature
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bad signature", testsupport::flipByte(good, good.size() - 40)},
      {"tampered file data", testsupport::flipByte(good, 60)},
      {"no signature", tool(v2).addFile("bin/a", "v2").bytes()},
      {"truncated", testsupport::truncateTo(good, good.size() - 10)},
      {"cut after the header", testsupport::truncateTo(good, 60)},
      {"unsafe entry name", unsafeName},
      {"refused: other architecture", sign(tool(v2).arch("mips").addFile("bin/a", "v2"))},
      {"refused: missing dependency", sign(tool(v2).dep("absent").addFile("bin/a", "v2"))},
      {"bundle with a failing member", badMember},
      {"hostile package name", sign(TestPackage().name("..").version(v2).addFile("bin/x", "x"))},
  };
  // The cases share one root, so each one also checks that an earlier refusal left nothing behind
  // that could change the next result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = install(c.bytes);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
    // show() runs the installer a second time; it confirms that the database still lists tool
    // after each refusal.
    EXPECT_NE(show().find("tool"), std::string::npos);
  }
}

// The snapshot is taken again after the download is written. This requires the refused download to
// stay in place, not just the installed tree to stay unchanged.
TEST_F(InstallTest, FailedCandidateInUpgradeModeCommitsNothingAndFails) {
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/a", "v1"))).status, 0);
  TreeSnapshot before = tree();
  std::string good = sign(tool(v2).addFile("bin/a", "v2"));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk", testsupport::flipByte(good, good.size() - 40)));
  before = tree();
  RunResult r = run({});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("ERROR: installation of tool-7.16 failed: broken package"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

// notes.txt has no .npk name and is not reported. The truncated package is named by its file name,
// because its header cannot be read.
TEST_F(InstallTest, BrokenDownloadIsReportedByNameAndSkipped) {
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/short.npk", testsupport::truncateTo(sign(tool()), 50)));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/notes.txt", "x"));
  RunResult r = run({});
  EXPECT_NE(r.out.find("ERROR: broken package short.npk"), std::string::npos) << r.out;
}

// --commit runs inside the prepared root with no "-r", so the root has to be usable as a chroot.
// Without that the test is skipped.
TEST_F(InstallTest, SafeUpgradeIsSavedAndAppliedByCommit) {
  testsupport::InstallerRoot chrootable;
  if (!chrootable.ready()) GTEST_SKIP() << "cannot prepare a root for --commit";
  for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download"}) ASSERT_TRUE(chrootable.makeDir(dir));
  ASSERT_TRUE(chrootable.writeFile("rw/pckg/.download/tool.npk", sign(tool(v2).addFile("bin/a", "v2"))));
  RunOptions options;
  options.args = {"-r", chrootable.path(), "--safe"};
  RunResult staged = testsupport::runInstaller(options);
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  // --safe only saves the manifest in RAM: flash stays untouched until the commit.
  EXPECT_TRUE(chrootable.exists("ram/MANIFEST"));
  EXPECT_FALSE(chrootable.exists("flash/bin/a"));

  RunOptions commit;
  commit.args = {"--commit"};
  RunResult committed = chrootable.run(commit);
  ASSERT_EQ(committed.status, 0) << committed.out << committed.err;
  // rfind at position 0 checks that the output begins with this text.
  EXPECT_EQ(committed.out.rfind("finishing install... ", 0), 0u);
  EXPECT_EQ(chrootable.readFile("flash/bin/a"), "v2");
  EXPECT_EQ(chrootable.readFile("flash/var/pdb/tool/version"), std::to_string(v2) + " 1700000000\n");
  EXPECT_TRUE(chrootable.exists("flash/PCKGS_CHANGED"));
}

// A stored image is exactly the bytes the run verified: a download rewritten between
// "--safe" and "--commit" does not reach it (and goes, as the move it replaces took it).
TEST_F(InstallTest, StoredImageIsWhatTheRunVerified) {
  // The download is replaced with other bytes between the two runs. The commit must store the
  // bytes verified by --safe and remove the download anyway.
  testsupport::InstallerRoot chrootable;
  if (!chrootable.ready()) GTEST_SKIP() << "cannot prepare a root for --commit";
  for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download"}) ASSERT_TRUE(chrootable.makeDir(dir));
  std::string image = sign(TestPackage().name("img").version(v1).image("payload").addFile("bin/i", "i"));
  ASSERT_TRUE(chrootable.writeFile("rw/pckg/.download/img.npk", image));
  RunOptions options;
  options.args = {"-r", chrootable.path(), "--safe"};
  RunResult staged = testsupport::runInstaller(options);
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  ASSERT_TRUE(chrootable.writeFile("rw/pckg/.download/img.npk", "forged bytes"));

  RunOptions commit;
  commit.args = {"--commit"};
  RunResult committed = chrootable.run(commit);
  ASSERT_EQ(committed.status, 0) << committed.out << committed.err;
  EXPECT_EQ(chrootable.readFile("flash/var/pdb/img/image"), image);
  EXPECT_EQ(chrootable.readFile("flash/bin/i"), "i");
  EXPECT_FALSE(chrootable.exists("rw/pckg/.download/img.npk"));
}

// Only flash is a small tmpfs here, and mount hides anything created there before. The Unmount
// guard detaches it when the test ends, even after a failed ASSERT.
TEST_F(InstallTest, UpgradeThatDoesNotFitIsRefusedWithStatus28) {
  ASSERT_TRUE(root.makeDir("flash"));
  if (::mount("tmpfs", root.at("flash").c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root.at("flash")};
  // The database directory is made again inside the new mount, because the one from SetUp is
  // hidden beneath it.
  ASSERT_TRUE(root.makeDir("flash/var/pdb"));
  std::string noise;
  uint32_t x = 12345;
  // A linear congruential generator feeds shifted bytes, which should keep the 230 KiB payload
  // from compressing into the 256 KiB flash.
  for (int i = 0; i < 230 * 1024; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/big.npk", sign(TestPackage().name("big").version(v1).addFile("big", noise))));
  TreeSnapshot before = tree();
  RunResult r = run({});
  EXPECT_EQ(r.status, 28) << r.out;
  EXPECT_NE(r.out.find("ERROR: not enough space for upgrade"), std::string::npos);
  EXPECT_EQ(r.out.find("installed big"), std::string::npos);
  // Apart from the refused package itself, the comparison also covers the download, which must
  // still be there.
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

}  // namespace

namespace {

// A bundle repeated at the same version, with or without "--reinstall", exits 0 and leaves the
// tree unchanged.
TEST_F(InstallTest, SameVersionBundleIsAlreadyInstalledAndStagesNothing) {
  TestBundle bundle = TestBundle().name("system").version(v1).member(TestPackage().name("core").version(v1).addFile("bin/core", "c"));
  bundle.layout.imagePayload = "";
  std::string bytes = sign(bundle);
  ASSERT_EQ(install(bytes).status, 0);
  TreeSnapshot before = tree();
  RunResult again = install(bytes);
  EXPECT_EQ(again.status, 0) << again.out;
  RunResult reinstall = install(bytes, {"--reinstall"});
  EXPECT_EQ(reinstall.status, 0) << reinstall.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

TEST_F(InstallTest, KeptCopyThatCannotBeWrittenFailsTheRun) {
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/a", "v1"))).status, 0);
  if (::mount("tmpfs", root.at("flash/var/pdb").c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root.at("flash/var/pdb")};
  ASSERT_TRUE(root.writeFile("flash/var/pdb/tool/version", std::to_string(v1) + " 1700000000\n"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/tool/files", "flash/bin/a\n"));
  TreeSnapshot before = tree();
  std::string noise;
  uint32_t x = 7;
  // A 200 KiB pseudo-random image cannot fit in the 64 KiB database mount. Writing the kept copy
  // fails, and the run must exit 1 without changing anything.
  for (int i = 0; i < 200 * 1024; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  RunResult r = install(sign(tool(v2).image(noise).addFile("bin/a", "v2")));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: could not write image"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

TEST_F(InstallTest, ChangeTheCommitCannotCarryOutFailsTheRun) {
  // Writing a file under bin/a makes bin/a a directory, so the commit's rename of the file into
  // place fails. The rename error goes to standard error.
  ASSERT_TRUE(root.writeFile("flash/bin/a/occupied", "a directory stands where the file goes"));
  RunResult r = install(sign(tool().addFile("bin/a", "a")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rename: "), std::string::npos) << r.err;
}

// Only rw/pckg/.download is used while it holds a package, so b and c wait. With IGNORE present,
// the next directory is flash/rw/pckg.
TEST_F(InstallTest, DownloadDirectoriesAreTakenInOrderAndIgnoreSkipsTheFirst) {
  ASSERT_TRUE(root.makeDir("flash/rw/pckg"));
  ASSERT_TRUE(root.makeDir("flash/var/pckg"));
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/a.npk", sign(TestPackage().name("a").version(v1))));
  ASSERT_TRUE(root.writeFile("flash/rw/pckg/b.npk", sign(TestPackage().name("b").version(v1))));
  ASSERT_TRUE(root.writeFile("flash/var/pckg/c.npk", sign(TestPackage().name("c").version(v1))));
  ASSERT_TRUE(root.writeFile("flash/rw/pckg/B.NPK", sign(TestPackage().name("upper").version(v1))));
  RunResult first = run({});
  EXPECT_NE(first.out.find("installed a-7.15"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("installed b-"), std::string::npos);

  ASSERT_TRUE(root.writeFile("rw/pckg/.download/IGNORE", ""));
  RunResult second = run({});
  EXPECT_NE(second.out.find("installed b-7.15"), std::string::npos) << second.out;
  // The upper-case B.NPK is not picked up, and flash/var/pckg is still not reached while
  // flash/rw/pckg has a package.
  EXPECT_EQ(second.out.find("upper"), std::string::npos);
  EXPECT_EQ(second.out.find("installed c-"), std::string::npos);
}

TEST_F(InstallTest, DowngradeMarkerPermitsDowngradesDownToItsFloor) {
  ASSERT_EQ(install(sign(tool(v2).addFile("bin/a", "v2"))).status, 0);
  ASSERT_TRUE(root.writeFile("rw/pckg/.download/tool.npk", sign(tool(v1).addFile("bin/a", "v1"))));
  RunResult refused = run({});
  EXPECT_EQ(root.readFile("flash/bin/a"), "v2") << refused.out;

  // The marker's number is a floor: 7.15 is below the 7.16 given, so the downgrade is still
  // refused and bin/a stays v2.
  ASSERT_TRUE(root.writeFile("ram/DOWNGRADE", std::to_string(finalVersion(7, 16)) + "\n"));
  RunResult belowFloor = run({});
  EXPECT_NE(belowFloor.out.find("WARNING: ommitting package tool-7.15: not allowed"), std::string::npos) << belowFloor.out;
  EXPECT_EQ(root.readFile("flash/bin/a"), "v2");

  // A marker whose content is not a number sets no floor, and the same download is installed as a
  // downgrade.
  ASSERT_TRUE(root.writeFile("ram/DOWNGRADE", "no number"));
  RunResult allowed = run({});
  EXPECT_EQ(allowed.status, 0) << allowed.out;
  EXPECT_EQ(root.readFile("flash/bin/a"), "v1");
}

// The parts are assembled under a different file header value and signed over the whole file. The
// files are unpacked, but the database keeps v1's version record.
TEST_F(InstallTest, AlternatePackageInstallsItsFilesButIsNotRecorded) {
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/a", "v1"))).status, 0);
  TestPackage alternate = tool(v2).addFile("bin/alt", "alt");
  alternate.signature(132);
  std::string bytes = pkgwriter::assemble({alternate.parts()}, 0xA1100FFBu);
  ASSERT_TRUE(pkgwriter::signFile(bytes, testsupport::testSigner()));
  RunResult r = install(bytes);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.readFile("flash/bin/alt"), "alt");
  EXPECT_EQ(root.readFile("flash/bin/a"), "v1");
  EXPECT_EQ(db("tool", "version"), std::to_string(v1) + " 1700000000\n");
}

// The conversion marker is checked even though the run exits 1, because the package is refused for
// its architecture.
TEST_F(InstallTest, OldSystemPackageLeavesTheConversionMarkerEvenWhenRefused) {
  RunResult r = install(sign(TestPackage().name("system").version(finalVersion(6, 49)).arch("mips")));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(root.exists("rw/CONVERT"));
}

// Installing the branding package stages UPGRADED even though it is a fresh install with no boot
// image.
TEST_F(InstallTest, BrandingPackageStagesTheUpgradedMarker) {
  ASSERT_EQ(install(sign(TestPackage().name("branding").version(v1).addFile("etc/logo", "l"))).status, 0);
  EXPECT_TRUE(root.exists("flash/UPGRADED"));
}

// In secure mode ("/ram/SECURE") only an Ed25519 signature is accepted, wherever a signature
// is checked: a package from standard input, a download's first pass, a bundle's own
// signature, and an old system package's conversion marker. The legacy signatures here are
// accepted at their versions otherwise.
TEST_F(InstallTest, SecureModeRefusesLegacySignaturesWhereverTheyAreChecked) {
  const uint32_t legacyVersion = 0x07016203;  // 7.1beta3
  const pkgwriter::Signer signer = testsupport::testSigner();
  // Both the bundle's own signature and its member's signature are legacy kinds, so the bundle
  // case is refused at whichever signature is checked first.
  TestBundle bundle = TestBundle().name("sys").version(legacyVersion).bundleSignature(68);
  bundle.member(TestPackage().name("m1").version(legacyVersion).addFile("bin/m1", "1").signature(132));
  struct Case {
    const char* name;
    std::string bytes;
    bool isDownload;
    const char* refusal;
  } cases[] = {
      {"standard input", TestPackage().name("a").version(legacyVersion).signature(68).bytes(signer), false,
       "ERROR: installation of a-7.1beta3 failed: broken package"},
      {"download", TestPackage().name("b").version(legacyVersion).signature(68).bytes(signer), true,
       "ERROR: installation of b-7.1beta3 failed: broken package"},
      {"bundle signature", bundle.bytes(signer), false, "ERROR: installation of sys-7.1beta3 failed: broken package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.isDownload) {
      ASSERT_TRUE(root.writeFile("rw/pckg/.download/p.npk", c.bytes));
    }
    // The download is written only once per case. The accepted run therefore reuses the file the
    // refused run left in place, which the tree comparison also requires.
    auto runCase = [&] { return c.isDownload ? run({}) : install(c.bytes); };
    // SECURE is created before each refused run and removed before the accepted one, so the two
    // runs differ only in that marker.
    ASSERT_TRUE(root.writeFile("ram/SECURE", ""));
    TreeSnapshot before = tree();
    RunResult refused = runCase();
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find(c.refusal), std::string::npos) << refused.out;
    // A download is refused by the pass that only hashes it, before the transaction reads it.
    if (c.isDownload) {
      EXPECT_EQ(refused.out.find("installing "), std::string::npos) << refused.out;
    }
    EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
    ASSERT_EQ(::unlink(root.at("ram/SECURE").c_str()), 0);
    RunResult accepted = runCase();
    EXPECT_EQ(accepted.status, 0) << accepted.out;
  }

  // The old system package is refused for its architecture in both runs. The only difference is
  // whether its legacy signature counts as accepted, which decides whether the conversion marker
  // is left.
  const std::string oldSystem =
      TestPackage().name("system").version(finalVersion(6, 40)).arch("mips").signature(68).bytes(signer);
  ASSERT_TRUE(root.writeFile("ram/SECURE", ""));
  EXPECT_EQ(install(oldSystem).status, 1);
  EXPECT_FALSE(root.exists("rw/CONVERT"));
  ASSERT_EQ(::unlink(root.at("ram/SECURE").c_str()), 0);
  EXPECT_EQ(install(oldSystem).status, 1);
  EXPECT_TRUE(root.exists("rw/CONVERT"));
}

}  // namespace
