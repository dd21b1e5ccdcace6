// Test-only: the installer as a build that refuses bundles without a bundle signature makes
// it, whatever this build's setting.
#include "cli/entry.h"

int main(int argc, char** argv) { return installerMain(argc, argv, platform::fs(), true); }
