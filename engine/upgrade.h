// The upgrade driver: chooses among the package files in the download directories, installs
// them one after another into one Manifest, and re-enables what the upgrade left disabled.
#pragma once

#include <cstdint>
#include <vector>

#include "staging/manifest.h"
#include "console/console.h"
#include "engine/exitStatus.h"
#include "engine/installerState.h"
#include "records/record.h"

struct UpgradeResult {
  // Copies of what was installed, in installation order; empty when nothing was found or
  // the upgrade failed (then the Manifest was discarded).
  std::vector<PackageInfo> installed;
  // exitOk, or the failed transaction's exit status (exitFailed when no package would remain
  // installed).
  int status = exitOk;
};

// Installs the chosen candidates with acceptMask (which always holds admitNewer); a
// downgrade marker adds admitOlder. Prints its own messages.
UpgradeResult runUpgrade(InstallerState& state, Console& console, Manifest& manifest, uint32_t acceptMask);
