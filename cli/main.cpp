// The installer's entry: options, the root change, the database, and one run mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/options.h"
#include "console/console.h"
#include "console/listing.h"
#include "console/messages.h"
#include "db/database.h"
#include "staging/manifest.h"
#include "records/record.h"
#include "engine/scheduledActions.h"
#include "platform/device.h"
#include "platform/outputSink.h"
#include "platform/rootChange.h"

int main(int argc, char** argv) {
  // Read first, before any option acts or the root changes: the device's mode record as it is at start-up.
  const bool isFlagged = platform::loadModeRecordFlag() != 0;
  Options options;

  const char* board = std::getenv("board");
  if (board && std::strcmp(board, "qemu_p9") == 0) return 0;

  std::vector<std::string> args(argv + 1, argv + argc);
  if (parseOptions(args, options) == ParseOutcome::exitZero) return 0;

  if (!options.root.empty() && !platform::enterRoot(options.root)) {
    // Never fall back to the real root: a run meant for a test tree must not touch the system.
    std::perror("chroot");
    return 1;
  }
  if (::chdir("/") != 0) std::perror("chdir");

  platform::StandardOutputSink standardOutput;
  Console console(standardOutput, options.quiet);
  InstallerState state;
  state.isFlagged = isFlagged;
  state.hasBootImageVariable = std::getenv("bootimage") != nullptr;
  const char* arch = std::getenv("arch");
  openRepository(state, console, arch ? arch : "i386");

  if (options.listing) {
    listPackages(state);
    return 0;
  }

  if (options.cleanup) {
    Manifest manifest;
    cleanupObsolete(state, console, manifest);
    // A change the commit could not carry out must not pass for success.
    return commitManifest(manifest, nullptr) ? 0 : 1;
  }

  return options.standardInput ? runStandardInputMode(state, console, options)
                               : runUpgradeMode(state, console, options);
}
