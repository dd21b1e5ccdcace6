// The space check that comes before an upgrade's commit.
#pragma once

#include "staging/manifest.h"

// Whether the changes leave enough free space on "/flash/boot" and "/flash".
bool hasSpaceFor(const Manifest& manifest);
