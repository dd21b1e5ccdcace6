// Black-box: the installer binary lists a database under a test root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

class ShowTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/showXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    std::ofstream(root + path) << text;
  }

  // Runs the installer on the root with extra arguments; returns its standard output. The
  // test support lends the root /proc, without which a sanitized installer fails at exit.
  std::string run(std::vector<std::string> arguments, int& status) {
    testsupport::RunOptions options;
    options.args = {"-r", root};
    options.args.insert(options.args.end(), arguments.begin(), arguments.end());
    testsupport::RunResult result = testsupport::runInstaller(options);
    status = result.status;
    return result.out;
  }

  std::string root;
};

const std::string header =
    "Name                Version       Built               Note                                    \n" +
    std::string(94, '-') + "\n";
const std::string blankNote(40, ' ');

TEST_F(ShowTest, ListsEveryPackageWithMarksAndExitsZero) {
  write("/flash/var/pdb/wireless/version", std::to_string(0x07116202) + " 0\n");
  write("/flash/var/pdb/wireless/disabled", "user\n");
  write("/flash/var/pdb/wireless/bundle", "suite\n");
  write("/flash/var/pdb/an-extremely-long-name/version", std::to_string(0x07106603) + " 1700000000\n");
  write("/ram/pdb/wireless/schedule", "enable\n");

  int status = -1;
  std::string output = run({"--show"}, status);
  EXPECT_EQ(status, 0);
  // Listing order is the directory's; compare the rows as a set.
  ASSERT_EQ(output.compare(0, header.size(), header), 0) << output;
  std::string rows = output.substr(header.size());
  std::string wireless = "wireless         XB 7.17beta2     Jan/01/1970 00:00:00 " + blankNote + "\n";
  std::string longName = "an-extremely-long-name    7.16.3        Nov/14/2023 22:13:20 " + blankNote + "\n";
  EXPECT_TRUE(rows == wireless + longName || rows == longName + wireless) << rows;
}

TEST_F(ShowTest, QuietDoesNotSilenceTheTableAndAMissingDatabaseOnlyWarns) {
  int status = -1;
  EXPECT_EQ(run({"--show"}, status), "WARNING: could not open repo\n" + header);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run({"-q", "--show"}, status), header);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/flash/postlog"));
}

}  // namespace
