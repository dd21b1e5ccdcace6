// The upgrade driver: finds package files in the download directories, chooses among them
// and installs them one after another into one Manifest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "staging/manifest.h"
#include "console/console.h"
#include "records/record.h"

// Installs the chosen candidates. Returns copies of what it installed, in installation
// order; empty when nothing was found or the upgrade failed (then the Manifest was
// discarded). status is 0, or on failure the failed transaction's result code (1 when no
// package would remain installed).
std::vector<PackageInfo> runUpgrade(InstallerState& state, Console& console, Manifest& manifest, uint32_t acceptMask,
                                   int& status);

// Appends one PackageFile for every readable package file in dir (dir ends with '/').
// Reports "broken package %s" for a file that cannot be read.
void scanPackageDir(Console& console, const std::string& dir, std::vector<std::unique_ptr<PackageFile>>& list);
