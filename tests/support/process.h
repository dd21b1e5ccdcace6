// Running a program the way a shell would: arguments, environment and standard input in;
// standard output, standard error and exit status out. Also runs the real installer, alone
// or inside a root of its own (for the options that act before the root change).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/tempRoot.h"
#include "tests/support/tree.h"

namespace testsupport {

struct RunOptions {
  std::vector<std::string> args;  // after argv[0]
  // Added to a minimal environment (PATH and the sanitizer options of the test run), so the
  // host's own "board" or "arch" never reach the program. A later entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;          // standard input; closed after these bytes
  std::string chrootDir;      // when set, the program runs chrooted here (its path is then inside)
  uid_t uid = static_cast<uid_t>(-1);  // when set, the program runs as this user ...
  gid_t gid = static_cast<gid_t>(-1);  // ... and group, with no supplementary groups
  int timeoutSeconds = 60;    // then the program is killed
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + the signal number when killed by one
  bool timedOut = false;
};

// Runs program (an absolute path). status 127 with a line on err when it could not be started.
RunResult runProgram(const std::string& program, const RunOptions& options);

// The installer and pkgtool built with the tests (pkgtoolPath() is empty in a tree without it).
// Built for another processor, they run through the build's emulator (CMAKE_CROSSCOMPILING_EMULATOR),
// or through INSTALLER_TEST_EMULATOR from the environment when that is set (words split at
// spaces; empty where the system starts such programs by itself).
const std::string& installerPath();
const std::string& pkgtoolPath();
// The test copy of the installer: the same entry and libraries, with INSTALLER_TEST_EXIT_AT=k
// ending the process with status 99 just before its k-th change of a file (interruptingFileSystem.h).
const std::string& interruptibleInstallerPath();
// The installer built to refuse bundles without a bundle signature (INSTALLER_REQUIRE_BUNDLE_SIGNATURE).
const std::string& strictInstallerPath();

RunResult runInstaller(const RunOptions& options);
// Runs program (one of the installer's builds above) as runInstaller runs the installer.
RunResult runInstallerBuild(const std::string& program, const RunOptions& options);
// Whether the programs of the build run through an emulator.
bool runsEmulated();
// The start of a shell command line that runs program of the build (through the emulator).
std::string shellCommand(const std::string& program);

// Whether this process may change a child's root (tests that need one skip otherwise).
bool canChroot();

// A temporary root holding its own copy of the installer (or of program) as "/installer", with
// the loader and the shared libraries it needs at their usual paths. Runs there see the root as
// "/", which is what "--commit" and "--cancel" act on.
class InstallerRoot : public TempRoot {
 public:
  explicit InstallerRoot(const std::string& program = installerPath());
  // False when the installer or one of its libraries could not be copied.
  bool ready() const { return isReady; }
  RunResult run(RunOptions options) const;
  // The tree without the installer's own files (nor the paths in ignore).
  TreeSnapshot snapshot(std::vector<std::string> ignore = {}) const;
  // First path components that belong to the installer's copy ("installer", "lib", ...).
  const std::vector<std::string>& ownPaths() const { return own; }

 private:
  bool isReady = false;
  std::vector<std::string> own;
};

// A copy of the installer that another user can run: "/installer" in a directory anyone may
// enter, with the loader and shared libraries it loads copied in at their own paths. The build
// tree and the target's libraries may sit under a directory only the tester can enter (a clone
// in a private home); a run of the copy needs nothing from there. Natively the libraries are
// found through LD_LIBRARY_PATH, under emulation through the emulator's "-L" pointing here.
// program: the installer, or another program of the build (pkgtool), copied in the same way.
class InstallerCopy : public TempRoot {
 public:
  explicit InstallerCopy(const std::string& program = installerPath());
  // False when the installer or one of its libraries could not be copied.
  bool ready() const { return isReady; }
  RunResult run(RunOptions options) const;

 private:
  bool isReady = false;
  std::vector<std::string> libraryDirs;  // as the program sees them
};

}  // namespace testsupport
