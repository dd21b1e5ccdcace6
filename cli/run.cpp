// The run: the modes that act before the root change, then, on the loaded database, the one
// the options chose.
#include "cli/run.h"

#include "cli/modes.h"
#include "cli/recovery.h"
#include "console/console.h"
#include "db/database.h"
#include "engine/installerState.h"

int runInstaller(const Options& options, const platform::DeviceFacts& facts, platform::FileSystem& files,
                 const platform::Sinks& sinks) {
  // The layers below reach the file system through the process-wide seam.
  platform::ScopedFileSystem runOn(files);

  // Neither "-r" nor "-q" reaches these: they act on the process's own saved Manifest.
  switch (options.mode) {
    case RunMode::usage: return runUsageMode(sinks.out);
    case RunMode::help: return runHelpMode(sinks.out);
    case RunMode::version: return runVersionMode(sinks.out);
    case RunMode::commitSaved: return runCommitSavedMode(sinks);
    case RunMode::cancelSaved: return runCancelSavedMode(sinks);
    default: break;
  }

  Console console(sinks, options.quiet);
  InstallerState state{facts, {}};
  recoverInterruptedRun(console.err);
  openRepository(state.installed, console);

  switch (options.mode) {
    case RunMode::listing: return runListingMode(state, console);
    case RunMode::cleanup: return runCleanupMode(state, console);
    case RunMode::standardInput: return runStandardInputMode(state, console, options);
    default: return runUpgradeMode(state, console, options);
  }
}
