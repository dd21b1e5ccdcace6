// Hostile packages that are well-formed files: each is refused with one message and leaves
// the installed tree exactly as it was (the post-log aside).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"
#include "package/format.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);


size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
  void prepare() {
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  }

  RunResult install(const std::string& bytes) {
    RunOptions options;
    options.args = {"-r", root.path(), "-"};
    options.input = bytes;
    return testsupport::runInstaller(options);
  }
  TreeSnapshot tree() const { return testsupport::snapshotTree(root.path(), {"flash/postlog"}); }

  // The package is refused with exactly the one error given and changes nothing. (Errors of
  // the scheduled-action pass about the root's own state are not the package's.)
  void expectRefused(const std::string& bytes, const std::string& error) {
    TreeSnapshot before = tree();
    RunResult r = install(bytes);
    EXPECT_NE(r.status, 0);
    EXPECT_LT(r.status, 128) << "ended by a signal";
    EXPECT_EQ(count(r.out, "ERROR: installation of "), 1u) << r.out;
    EXPECT_NE(r.out.find("ERROR: " + error + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
  }

  TempRoot root;
};

// The package database is the installer's own: no package file may stand in for a record of
// another package, nor for the package's own.
TEST_F(HostileTest, FileInThePackageDatabaseIsRefused) {
  ASSERT_EQ(install(sign(TestPackage().name("other").version(v1).addFile("bin/other", "o"))).status, 0);
  for (const char* name : {"var/pdb/other/version", "/var/pdb/evil/files", "var/./pdb//other/deps"}) {
    SCOPED_TRACE(name);
    expectRefused(sign(TestPackage().name("evil").version(v2).addFile("bin/evil", "e").addFile(name, "1 1\n")),
                  "installation of evil-7.16 failed: broken package");
  }
}

// A link where the package directory belongs would carry the package's records (and, at
// uninstall, their removal) to wherever it points.
TEST_F(HostileTest, LinkInPlaceOfThePackageDirectoryIsRefused) {
  ASSERT_TRUE(root.writeFile("flash/etc/passwd", "root"));
  ASSERT_TRUE(root.makeSymlink("flash/var/pdb/tool", "../../etc"));
  expectRefused(sign(TestPackage().name("tool").version(v1).addFile("bin/tool", "t")),
                "installation of tool-7.15 failed: could not create /flash/var/pdb/tool/: Not a directory");
}

// A link planted below "/flash" that leads out of it (relative, or absolute as a link to
// "/etc" would be) never receives a package's file, and the install changes nothing.
TEST_F(HostileTest, LinkPlantedInTheTreeReceivesNoFile) {
  ASSERT_TRUE(root.writeFile("outside/passwd", "root"));
  ASSERT_TRUE(root.makeSymlink("flash/newdir", "../outside"));
  const std::string package =
      sign(TestPackage().name("tool").version(v1).addFile("newdir/passwd", "owned").addFile("newdir/x", "x"));
  expectRefused(package, "installation of tool-7.15 failed: could not create newdir/passwd: Not a directory");
  EXPECT_EQ(root.readFile("outside/passwd"), "root");

  // Where the run enters the root, an absolute link leads nowhere inside it; the commit is
  // refused before its first change either way.
  ASSERT_EQ(::unlink(root.at("flash/newdir").c_str()), 0);
  ASSERT_TRUE(root.makeSymlink("flash/newdir", root.at("outside")));
  const TreeSnapshot before = tree();
  RunResult r = install(package);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
  EXPECT_EQ(root.readFile("outside/passwd"), "root");
}

TEST_F(HostileTest, HugeEntryNameLengthIsRefused) {
  std::string entry(30, '\0');
  entry[0] = '\xA4';
  entry[1] = '\x81';  // a regular file
  entry[28] = '\xFF';
  entry[29] = '\xFF';  // a name of 65535 bytes
  entry += std::string(65535, 'n');
  expectRefused(sign(TestPackage().name("tool").version(v1).rawContainer(pkgwriter::compress(entry))),
                "installation of tool-7.15 failed: broken package");
}

// A few KiB of container that inflate to far more than the flash and the RAM disk hold.
TEST_F(HostileTest, ContainerInflatingBeyondTheFreeSpaceIsRefused) {
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      for (const std::string& path : paths) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  for (const char* dir : {"flash", "ram"}) {
    if (::mount("tmpfs", root.at(dir).c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "cannot mount";
    unmount.paths.push_back(root.at(dir));
  }
  prepare();
  ASSERT_EQ(install(sign(TestPackage().name("bomb").version(v1).addFile("bin/bomb", "small"))).status, 0);
  std::string bytes = sign(TestPackage().name("bomb").version(v2).addFile("bin/bomb", std::string(32 << 20, '\0')));
  ASSERT_LT(bytes.size(), 64u << 10);
  expectRefused(bytes, "installation of bomb-7.16 failed: disk is too small");
}

// Names become database paths: ".", ".." and names with "/" are broken wherever they stand.
TEST_F(HostileTest, UnusableNamesAreRefusedEverywhere) {
  ASSERT_EQ(install(sign(TestPackage().name("tool").version(v1).addFile("bin/tool", "t"))).status, 0);
  auto member = [](const char* name) { return TestPackage().name(name).version(v2).addFile("bin/m", "m"); };
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"loose ..", sign(TestPackage().name("..").version(v2).addFile("a", "a")), "installation of ..-7.16 failed"},
      {"loose .", sign(TestPackage().name(".").version(v2).addFile("a", "a")), "installation of .-7.16 failed"},
      {"loose a/b", sign(TestPackage().name("a/b").version(v2).addFile("a", "a")), "installation of a/b-7.16 failed"},
      {"dependency with a space", sign(TestPackage().name("tool").version(v2).dep("a b")),
       "installation of tool-7.16 failed"},
      {"bundle ..", sign(TestBundle().name("..").version(v2).member(member("m"))), "installation of ..-7.16 failed"},
      // A member's failure is reported under its bundle's name.
      {"member .", sign(TestBundle().name("set").version(v2).member(member("."))), "installation of set-7.16 failed"},
      {"member ../../x", sign(TestBundle().name("set").version(v2).member(member("../../x"))),
       "installation of set-7.16 failed"},
      {"loose image", sign(TestPackage().name("image").version(v2).addFile("a", "a")),
       "installation of image-7.16 failed"},
      {"loose .hidden", sign(TestPackage().name(".hidden").version(v2).addFile("a", "a")),
       "installation of .hidden-7.16 failed"},
      {"member image", sign(TestBundle().name("set").version(v2).member(member("image"))),
       "installation of set-7.16 failed"},
      {"default-disabled empty", sign(TestBundle().name("set").version(v2).defaultDisabled("").member(member("m"))),
       "installation of set-7.16 failed"},
      {"default-disabled with a newline",
       sign(TestBundle().name("set").version(v2).defaultDisabled("m\nx").member(member("m"))),
       "installation of set-7.16 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused(c.bytes, c.error + ": broken package");
  }
}

// An entry name that names a directory or the root, or that no file system takes, is refused
// before anything is staged: nothing is left behind, not even a temporary file.
TEST_F(HostileTest, EntryNamesThatAreNoFileAreRefused) {
  ASSERT_EQ(install(sign(TestPackage().name("tool").version(v1).addFile("bin/tool", "t"))).status, 0);
  std::string longComponent(256, 'c');
  for (const std::string& name : std::vector<std::string>{"d/", "/", "//", ".", "bin/.", "bin/" + longComponent}) {
    SCOPED_TRACE(name);
    expectRefused(sign(TestPackage().name("tool").version(v2).addFile("bin/tool", "2").addFile(name, "x")),
                  "installation of tool-7.16 failed: broken package");
  }
}

// What a package holds in memory until its signature is read is bounded, whatever its number
// of entries: three thousand names of 4 KiB, each in a directory of its own, are refused; as
// many that share their long directory cost little and are installed.
TEST_F(HostileTest, ManyLongNamesAreRefused) {
  std::string directories;
  for (int i = 0; i < 15; ++i) directories += std::string(250, 'd') + "/";
  TestPackage apart = TestPackage().name("many").version(v1);
  TestPackage together = TestPackage().name("many").version(v1);
  for (int i = 0; i < 3000; ++i) {
    apart.addFile(std::to_string(i) + "/" + directories + "f", "");
    together.addFile(directories + std::to_string(i), "");
  }
  expectRefused(sign(apart), "installation of many-7.15 failed: broken package");
  EXPECT_EQ(install(sign(together)).status, 0);
  EXPECT_TRUE(root.exists("flash/" + directories + "2999"));
}

// Nothing that is not a regular file is waited on: a FIFO in the download directory is a
// broken package, one at a schedule or database file reads as absent.
TEST_F(HostileTest, FifosNeverBlockARun) {
  ASSERT_EQ(install(sign(TestPackage().name("tool").version(v1).addFile("bin/tool", "t"))).status, 0);
  for (const char* fifo : {"rw/pckg/.download/stuck.npk", "ram/pdb/tool/schedule", "flash/var/pdb/tool/disabled"}) {
    ASSERT_TRUE(root.makeDir(std::string(fifo).substr(0, std::string(fifo).rfind('/'))));
    ASSERT_EQ(::mkfifo(root.at(fifo).c_str(), 0600), 0) << fifo;
  }
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--show"}}) {
    RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.timeoutSeconds = 20;
    RunResult r = testsupport::runInstaller(options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out;
    if (args.empty()) EXPECT_NE(r.out.find("ERROR: broken package stuck.npk"), std::string::npos) << r.out;
    else EXPECT_NE(r.out.find("tool"), std::string::npos) << r.out;
  }
  EXPECT_EQ(root.readFile("flash/bin/tool"), "t");
}

// The conversion marker is left only for an old system package whose signature is accepted,
// also when it is then refused, and never through a link.
TEST_F(HostileTest, ConversionMarkerNeedsAnAcceptedSignature) {
  const uint32_t old = testsupport::finalVersion(6, 49);
  TestPackage refused = TestPackage().name("system").version(old).arch("mips");
  RunResult unsignedRun = install(refused.signature(132).bytes());
  EXPECT_EQ(unsignedRun.status, 1);
  EXPECT_FALSE(root.exists("rw/CONVERT"));

  ASSERT_TRUE(root.writeFile("flash/precious", "keep"));
  ASSERT_TRUE(root.makeDir("rw"));
  ASSERT_TRUE(root.makeSymlink("rw/CONVERT", "../flash/precious"));
  EXPECT_EQ(install(sign(refused)).status, 1);
  EXPECT_EQ(root.readFile("flash/precious"), "keep");

  ASSERT_EQ(::unlink(root.at("rw/CONVERT").c_str()), 0);
  EXPECT_EQ(install(sign(refused)).status, 1);
  EXPECT_TRUE(root.exists("rw/CONVERT"));
}

// A bundle replaces only a bundle: its header before a signed package named like an installed
// loose package makes it broken, with nothing staged.
TEST_F(HostileTest, BundleNamedLikeAnInstalledPackageIsBroken) {
  ASSERT_EQ(install(sign(TestPackage().name("system").version(v1).addFile("bin/system", "s"))).status, 0);
  std::string member = sign(TestPackage().name("other").version(v2).addFile("bin/other", "o"));
  std::string forged = pkgwriter::assemble({pkgwriter::part(package::partBundle, pkgwriter::headerData("system", v2, 0, 0)),
                                            member.substr(package::fileHeaderSize)});
  expectRefused(forged, "installation of system-7.16 failed: broken package");
}

// A build that requires the bundle signature refuses a bundle without one, and one whose
// signature does not match, but installs a signed bundle.
TEST_F(HostileTest, StrictBuildRefusesBundlesWithoutABundleSignature) {
  auto runStrict = [&](const std::string& bytes) {
    RunOptions options;
    options.args = {"-r", root.path(), "-"};
    options.input = bytes;
    return testsupport::runInstallerBuild(testsupport::strictInstallerPath(), options);
  };
  TestBundle set = TestBundle().name("set").version(v1).member(TestPackage().name("m").version(v1).addFile("bin/m", "m"));
  set.layout.imagePayload = "";
  TreeSnapshot before = tree();
  RunResult plain = runStrict(sign(set));
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.out.find("ERROR: installation of set-7.15 failed: broken package"), std::string::npos) << plain.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");

  std::string good = sign(TestBundle(set).bundleSignature());
  std::string renamed = good;
  renamed[package::fileHeaderSize + package::partHeaderSize] = 'S';  // the bundle's name
  EXPECT_EQ(runStrict(renamed).status, 2);
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");

  RunResult r = runStrict(good);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.readFile("flash/bin/m"), "m");
}

}  // namespace
