// The command line of the installer: options examined one at a time in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
  bool cleanup = false;
  bool standardInput = false;
  bool quiet = false;
  bool listing = false;
  uint32_t acceptMask = 0;
  bool commitAtOnce = true;
  std::string root;
  bool rootGiven = false;
};

enum class ParseOutcome {
  run,        // go on with the chosen mode
  exitZero,   // usage was printed, or "--commit"/"--cancel" was carried out
};

// Parses argv[1..]. "--commit" and "--cancel" are carried out at once, as they are met.
// Prints the usage text and "Resuming upgrade..." itself.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& options);

// "--commit": applies the saved "/ram/MANIFEST".
void commitSavedManifest();
// "--cancel": drops the saved "/ram/MANIFEST" and the temporary files it would have moved.
void cancelSavedManifest();
