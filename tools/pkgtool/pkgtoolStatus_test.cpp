// pkgtool status on device roots that the real installer filled, and on a copy of their flash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tools/pkgtool/pkgtoolRun.h"

namespace {

using pkgtooltest::Result;

const std::string kTestKeys = INSTALLER_SOURCE_DIR "/tests/keys/test-signing.key";

class PkgtoolStatusTest : public pkgtooltest::PkgtoolFixture {
 protected:
  // A device root holding system 7.16 (two files) and the bundle extras of gamma and of delta,
  // which the bundle installs disabled. The bundle has no image part, so its members wait for
  // the next start to uninstall them.
  void SetUp() override {
    for (const char* dirName : {"tree", "tree/bin", "root", "root/flash", "root/flash/var", "root/flash/var/pdb",
                                "root/ram", "root/rw"})
      mkdir(path(dirName).c_str(), 0755);
    write("tree/bin/tool", "#!/bin/sh\n", 0755);
    write("tree/bin/other", "x");
    std::string common = " --build-time 1700000000 --key " + kTestKeys + " --output ";
    ASSERT_EQ(run("build --name system --version 7.16" + common + path("system.npk") + " " + path("tree")).status, 0);
    ASSERT_EQ(run("build --name gamma --version 1.2" + common + path("gamma.npk")).status, 0);
    ASSERT_EQ(run("build --name delta --version 1.3" + common + path("delta.npk")).status, 0);
    ASSERT_EQ(run("bundle --name extras --version 7.16 --build-time 1700000000 --no-image --default-disabled delta --key " +
                  kTestKeys + " --output " + path("extras.npk") + " " + path("gamma.npk") + " " + path("delta.npk"))
                  .status,
              0);
    for (const char* package : {"system.npk", "extras.npk"}) {
      testsupport::RunOptions install;
      install.args = {"-q", "-r", path("root"), "-"};
      install.input = testsupport::readFile(path(package));
      testsupport::RunResult installed = testsupport::runInstaller(install);
      ASSERT_EQ(installed.status, 0) << package << ": " << installed.out << installed.err;
    }
  }
};

TEST_F(PkgtoolStatusTest, ListsTheInstalledSetAsTheInstallerReadsIt) {
  Result r = run("status --root " + path("root"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The bundle has no image part, so no stored image holds its members: the reader marks
  // them for uninstalling, which the table shows.
  EXPECT_EQ(r.out,
            "NAME    VERSION  BUILD TIME (UTC)     STATE                        BUNDLE    FILES\n"
            "delta   1.3      2023-11-14 22:13:20  disabled, uninstall pending  extras    0\n"
            "extras  7.16     2023-11-14 22:13:20  enabled                      (bundle)  0\n"
            "gamma   1.2      2023-11-14 22:13:20  enabled, uninstall pending   extras    0\n"
            "system  7.16     2023-11-14 22:13:20  enabled                      -         2\n");

  r = run("status --json --root " + path("root"));
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << r.out;
  ASSERT_EQ(json["packages"].size(), 4u) << r.out;
  EXPECT_EQ(json["packages"][0], nlohmann::json::parse(R"({"name": "delta", "version": 16999936, "versionText": "1.3",
      "buildTime": 1700000000, "buildTimeText": "2023-11-14T22:13:20Z", "disabled": true, "userChoice": false,
      "bundle": "extras", "isBundle": false, "image": false, "files": 0, "pending": "uninstall"})"));
  EXPECT_EQ(json["packages"][3]["files"], 2);

  // A copy of the router's flash reads the same.
  std::filesystem::copy(path("root/flash"), path("flash-copy"), std::filesystem::copy_options::recursive);
  Result copied = run("status --json --root " + path("flash-copy"));
  ASSERT_EQ(copied.status, 0) << copied.err;
  nlohmann::json fromCopy = nlohmann::json::parse(copied.out, nullptr, false);
  EXPECT_EQ(fromCopy["packages"], json["packages"]);
}

// A file the reader cannot open would read as absent and describe a package that is not
// there: status names each such file, as the root was given, and lists nothing.
TEST_F(PkgtoolStatusTest, NamesTheDatabaseFilesItCannotReadAndListsNothing) {
  std::filesystem::copy(path("root/flash"), path("flash-copy"), std::filesystem::copy_options::recursive);
  const std::string summary =
      "pkgtool status: 1 file of the package database could not be read, so the installed set is not listed\n";
  for (const char* root : {"root", "flash-copy"}) {
    SCOPED_TRACE(root);
    std::string deps = path(root) + (root == std::string("root") ? "/flash" : "") + "/var/pdb/system/deps";
    unlink(deps.c_str());
    ASSERT_EQ(symlink(deps.c_str(), deps.c_str()), 0);
    Result r = run(std::string("status --root ") + path(root) + "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pkgtool status: cannot read " + deps + ": Too many levels of symbolic links\n" + summary);
  }
}

// The database files are the installer's, readable by root alone: another user is told so.
TEST_F(PkgtoolStatusTest, AnotherUserIsToldWhichFilesAreNotReadable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs privileges to run a program as another user";
  testsupport::InstallerCopy pkgtool(testsupport::pkgtoolPath());
  ASSERT_TRUE(pkgtool.ready());
  for (const char* dirName : {"", "root", "root/flash", "root/flash/var", "root/flash/var/pdb"})
    ASSERT_EQ(chmod(path(dirName).c_str(), 0755), 0);
  testsupport::RunOptions asNobody;
  asNobody.uid = asNobody.gid = 65534;
  asNobody.args = {"status", "--root", path("root")};
  testsupport::RunResult r = pkgtool.run(asNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << r.err;
  EXPECT_NE(r.err.find("pkgtool status: cannot read " + path("root") + "/flash/var/pdb/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Permission denied\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; its files are readable by their owner only: run pkgtool as that user or as root\n"),
            std::string::npos)
      << r.err;
}

TEST_F(PkgtoolStatusTest, StatusErrors) {
  mkdir(path("empty").c_str(), 0755);
  expectErrors({
      {"status", 2, "pkgtool status: --root is required\n"},
      {"status --root " + path("root") + " extra", 2, "pkgtool status: unexpected argument 'extra'\n"},
      {"status --root " + path("missing"), 1,
       "pkgtool status: cannot read " + path("missing") + ": No such file or directory\n"},
      {"status --root " + path("system.npk"), 1, "pkgtool status: " + path("system.npk") + ": not a directory\n"},
      {"status --root " + path("empty"), 1,
       "pkgtool status: " + path("empty") + ": no package database (neither flash/var/pdb/ nor var/pdb/)\n"},
  });
}

}  // namespace
