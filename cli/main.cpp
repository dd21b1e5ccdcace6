// The installer's entry: parse the command line into one run mode, then run it. "--commit"
// and "--cancel" run before the root change; every other mode on the database of the root.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/options.h"
#include "cli/recovery.h"
#include "console/console.h"
#include "db/database.h"
#include "engine/installerState.h"
#include "platform/device.h"
#include "platform/deviceFacts.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"
#include "platform/rootChange.h"

namespace {

// Announced as the options are met, before anything the mode prints.
void announceResumedUpgrade(int times) {
  for (int i = 0; i < times; ++i) {
    std::fputs("\nResuming upgrade...\n", stdout);
    std::fflush(stdout);
  }
}

// Prints on failure. Never falls back to the real root: a run meant for a test tree must not
// touch the system.
bool enterRunRoot(const std::string& root) {
  if (!root.empty() && !platform::enterRoot(root)) {
    std::perror("chroot");
    return false;
  }
  if (::chdir("/") != 0) std::perror("chdir");
  return true;
}

// A build setting: bundles made before the bundle signature existed install only where it is off.
#ifndef INSTALLER_REQUIRE_BUNDLE_SIGNATURE
#define INSTALLER_REQUIRE_BUNDLE_SIGNATURE 0
#endif
constexpr bool requiresBundleSignature = INSTALLER_REQUIRE_BUNDLE_SIGNATURE != 0;

}  // namespace

int main(int argc, char** argv) {
  // Read first, before any option acts or the root changes: the device's mode record as it is at start-up.
  const bool isFlagged = platform::loadModeRecordFlag() != 0;
  if (platform::isBoardWithoutInstaller()) return 0;

  const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  for (const std::string& warning : options.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  announceResumedUpgrade(options.resumeNotices);

  // Neither "-r" nor "-q" reaches these: they act on the process's own saved Manifest.
  switch (options.mode) {
    case RunMode::usage: return runUsageMode();
    case RunMode::help: return runHelpMode();
    case RunMode::version: return runVersionMode();
    case RunMode::commitSaved: return runCommitSavedMode();
    case RunMode::cancelSaved: return runCancelSavedMode();
    default: break;
  }

  if (!enterRunRoot(options.root)) return 1;
  platform::StandardOutputSink standardOutput;
  Console console(standardOutput, options.quiet);
  InstallerState state;
  state.facts = platform::readDeviceFacts(platform::fs());
  state.facts.isFlagged = isFlagged;
  state.facts.requiresBundleSignature = requiresBundleSignature;
  recoverInterruptedRun();
  openRepository(state.installed, console);

  switch (options.mode) {
    case RunMode::listing: return runListingMode(state);
    case RunMode::cleanup: return runCleanupMode(state, console);
    case RunMode::standardInput: return runStandardInputMode(state, console, options);
    default: return runUpgradeMode(state, console, options);
  }
}
