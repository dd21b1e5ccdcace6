// The run modes, one per process. Each returns the process exit status.
#pragma once

#include "cli/options.h"
#include "console/console.h"
#include "engine/installerState.h"

// Before the root change: these act on the process's own "/ram/MANIFEST".
int runUsageMode();
int runHelpMode();
int runVersionMode();
int runCommitSavedMode();
int runCancelSavedMode();

// After the root change, on the loaded database.
int runListingMode(InstallerState& state);
int runCleanupMode(InstallerState& state, Console& console);
int runStandardInputMode(InstallerState& state, Console& console, const Options& options);
int runUpgradeMode(InstallerState& state, Console& console, const Options& options);
