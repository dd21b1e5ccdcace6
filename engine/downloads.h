// The download directories: where an upgrade finds its package files, read header-deep.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "records/record.h"

using PackageFiles = std::vector<std::unique_ptr<PackageFile>>;

// Appends one PackageFile for every readable package file in dir (dir ends with '/'), in
// directory order. Reports "broken package %s" for a package file that cannot be read; a
// directory that cannot be opened adds nothing, silently.
void scanPackageDir(Console& console, const std::string& dir, PackageFiles& list);

// The package files of the first download directory that holds any: "/rw/pckg/.download/"
// (unless its IGNORE marker exists), then "/flash/rw/pckg/", then "/flash/var/pckg/".
PackageFiles findDownloads(Console& console);

// Whether the marker "/ram/DOWNGRADE" permits downgrades; floor becomes the lowest version
// a downgrade may reach, the marker's decimal number or 0 when it holds none. Silent.
bool readDowngradeFloor(uint32_t& floor);
