// Test-only: linked into a copy of the installer, never into the shipped one. Before the
// installer's entry runs, every file-system call of the process goes through an
// InterruptingFileSystem over the real files: with INSTALLER_TEST_EXIT_AT=k in the environment
// the process ends with status 99 just before its k-th change, as a power loss would; without
// it the copy behaves exactly as the installer.
#include <cstdlib>

#include "platform/fileSystem.h"
#include "tests/support/interruptingFileSystem.h"

namespace {

long exitAtFromEnvironment() {
  const char* text = std::getenv("INSTALLER_TEST_EXIT_AT");
  return text ? std::strtol(text, nullptr, 10) : 0L;
}

// Initialised in this order, before main; nothing before main changes a file.
platform::RealFileSystem realFiles;
testsupport::InterruptingFileSystem interrupting(realFiles, exitAtFromEnvironment(),
                                                 testsupport::InterruptingFileSystem::Cut::exitProcess);
platform::ScopedFileSystem interruptingFromNowOn(interrupting);

}  // namespace
