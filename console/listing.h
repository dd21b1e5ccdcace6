// The "--show" table of installed packages. It goes to the console's standard output, but
// not as a message: the quiet flag does not silence it and none of it reaches the post-log.
#pragma once

#include <string>

#include "console/console.h"
#include "records/record.h"

// The whole table for installed in its order: header, 94 dashes, one row a package.
std::string packageListing(const InstalledPackages& installed);
// Prints packageListing(installed) on the console's standard output.
void listPackages(Console& console, const InstalledPackages& installed);
