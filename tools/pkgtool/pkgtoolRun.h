// pkgtool run as a user runs it, for its black-box tests: a scratch directory, the program's
// output and exit status, and a table runner for each command's error paths.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testSource.h"

namespace pkgtooltest {

struct Result {
  int status = -1;
  std::string out, err;
};

// One error path of a command: one line on standard error, nothing on standard output, and
// status 2 for a usage error, 1 for any other failure (diff: 2 for both).
struct ErrorCase {
  std::string arguments;
  int status;
  std::string error;
};

class PkgtoolFixture : public testing::Test {
 protected:
  // Runs "pkgtool <arguments>" through the shell (so arguments may redirect standard input);
  // standard output and error go to the files "out" and "err" of the scratch directory.
  Result run(const std::string& arguments) {
    std::string command =
        testsupport::shellCommand(PKGTOOL_PATH) + " " + arguments + " >" + path("out") + " 2>" + path("err");
    Result r;
    int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = testsupport::readFile(path("out"));
    r.err = testsupport::readFile(path("err"));
    return r;
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  void write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path(name), std::ios::binary) << text;
    chmod(path(name).c_str(), mode);
  }
  void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(c.arguments);
      Result r = run(c.arguments);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
    }
  }

  testsupport::TempDir dir;
};

}  // namespace pkgtooltest
