// Black-box: the installer binary lists a database under a test root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

  // Runs the installer on the root with extra arguments; returns its standard output.
  std::string run(const std::string& arguments, int& status) {
    std::string command = std::string(INSTALLER_PATH) + " -r " + root + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string output;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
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
  std::string output = run("--show", status);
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
  EXPECT_EQ(run("--show", status), "WARNING: could not open repo\n" + header);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("-q --show", status), header);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/flash/postlog"));
}

}  // namespace
