// The command line of the installer: arguments examined one at a time in a fixed order,
// turned into the one run mode of this process and the options it runs with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunMode {
  usage,          // an argument that is no option, or "-r" without a value
  help,           // "--help": every option, one line each
  version,        // "--version": version, build type, fingerprints of the trusted keys
  commitSaved,    // "--commit": apply the saved Manifest
  cancelSaved,    // "--cancel": drop the saved Manifest
  listing,        // "--show"
  cleanup,        // "--cleanup"
  standardInput,  // "-": install the package file on standard input
  upgrade,        // none of the above: install from the download directories
};

struct Options {
  RunMode mode = RunMode::upgrade;
  bool quiet = false;
  uint32_t acceptMask = 0;  // AdmissionBits the run tolerates; "-down" and "--reinstall"
  bool commitAtOnce = true;
  std::string root;
  // "--reinstall" options met before parsing ended; each one is announced.
  int resumeNotices = 0;
  // One line for each argument the parsing rules make ineffective: "-r" and "-q" before
  // "--commit" or "--cancel", and every argument after "-" or "--cleanup". For standard error.
  std::vector<std::string> warnings;
};

// Parses argv[1..]. Parsing ends at "--cleanup", "-", "--commit", "--cancel", "--help",
// "--version" and at the usage case; later arguments are not looked at. Silent: the entry prints what the options
// call for.
Options parseOptions(const std::vector<std::string>& args);
