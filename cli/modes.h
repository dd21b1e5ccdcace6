// The two install run modes: a package on standard input, and an upgrade from the download
// directories. Each returns the process exit status.
#pragma once

#include "cli/options.h"
#include "console/console.h"
#include "records/record.h"

int runStandardInputMode(InstallerState& state, Console& console, const Options& options);
int runUpgradeMode(InstallerState& state, Console& console, const Options& options);
