// Test-only: a copy of the installer, never the shipped one, whose every file-system call
// goes through an InterruptingFileSystem over the real files: with INSTALLER_TEST_EXIT_AT=k in
// the environment the process ends with status 99 just before its k-th change, as a power
// loss would; without it the copy behaves exactly as the installer.
#include <cstdlib>

#include "cli/entry.h"
#include "platform/fileSystem.h"
#include "tests/support/interruptingFileSystem.h"

// The build's own setting, as the installer has it.
#ifndef INSTALLER_REQUIRE_BUNDLE_SIGNATURE
#define INSTALLER_REQUIRE_BUNDLE_SIGNATURE 0
#endif

int main(int argc, char** argv) {
  const char* exitAt = std::getenv("INSTALLER_TEST_EXIT_AT");
  platform::RealFileSystem realFiles;
  testsupport::InterruptingFileSystem interrupting(realFiles, exitAt ? std::strtol(exitAt, nullptr, 10) : 0L,
                                                   testsupport::InterruptingFileSystem::Cut::exitProcess);
  return installerMain(argc, argv, interrupting, INSTALLER_REQUIRE_BUNDLE_SIGNATURE != 0);
}
