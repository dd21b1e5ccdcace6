// The installer: its entry on the process's own file system.
#include "cli/entry.h"

// A build setting: bundles made before the bundle signature existed install only where it is off.
#ifndef INSTALLER_REQUIRE_BUNDLE_SIGNATURE
#define INSTALLER_REQUIRE_BUNDLE_SIGNATURE 0
#endif

int main(int argc, char** argv) {
  return installerMain(argc, argv, platform::fs(), INSTALLER_REQUIRE_BUNDLE_SIGNATURE != 0);
}
