// The run modes, one per process. Each returns the process exit status (engine/exitStatus.h).
#pragma once

#include "cli/options.h"
#include "console/console.h"
#include "engine/exitStatus.h"
#include "engine/installerState.h"
#include "platform/outputSink.h"

// Before the root change: the first three only print, the other two act on the process's own
// "/ram/MANIFEST".
int runUsageMode(platform::OutputSink& out);
int runHelpMode(platform::OutputSink& out);
int runVersionMode(platform::OutputSink& out);
int runCommitSavedMode(const platform::Sinks& sinks);
int runCancelSavedMode(const platform::Sinks& sinks);

// After the root change, on the loaded database.
int runListingMode(InstallerState& state, Console& console);
int runCleanupMode(InstallerState& state, Console& console);
int runStandardInputMode(InstallerState& state, Console& console, const Options& options);
int runUpgradeMode(InstallerState& state, Console& console, const Options& options);
