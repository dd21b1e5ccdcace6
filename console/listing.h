// The "--show" table of installed packages. It goes straight to standard output: the quiet
// flag does not silence it and none of it reaches the post-log.
#pragma once

#include <string>

#include "records/record.h"

// The whole table for installed in its order: header, 94 dashes, one row a package.
std::string packageListing(const InstalledPackages& installed);
// Prints packageListing(installed) to standard output.
void listPackages(const InstalledPackages& installed);
