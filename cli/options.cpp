// Option parsing: the first exact match decides what an argument means.
#include "cli/options.h"

#include "engine/admission.h"

namespace {

bool isIgnoredOption(const std::string& arg) {
  return arg == "-b" || arg == "--force" || arg == "--noupgrade" || arg == "-i";
}

// Listing wins over cleanup, and both over the install modes, whatever their order.
RunMode chosenMode(bool listing, bool cleanup, bool standardInput) {
  if (listing) return RunMode::listing;
  if (cleanup) return RunMode::cleanup;
  return standardInput ? RunMode::standardInput : RunMode::upgrade;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool listing = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--cleanup") {
      options.mode = chosenMode(listing, true, false);
      return options;
    }
    if (arg == "--safe") {
      options.commitAtOnce = false;
    } else if (arg == "-r" && i + 1 < args.size()) {
      options.root = args[++i];
    } else if (arg == "-") {
      options.mode = chosenMode(listing, false, true);
      return options;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "-down") {
      options.acceptMask |= admitOlder;
    } else if (arg == "--reinstall") {
      ++options.resumeNotices;
      options.acceptMask |= admitSameVersion;
    } else if (isIgnoredOption(arg)) {
      continue;
    } else if (arg == "--commit") {
      options.mode = RunMode::commitSaved;
      return options;
    } else if (arg == "--cancel") {
      options.mode = RunMode::cancelSaved;
      return options;
    } else if (arg == "--show") {
      listing = true;
    } else if (arg == "--help") {
      options.mode = RunMode::help;
      return options;
    } else if (arg == "--version") {
      options.mode = RunMode::version;
      return options;
    } else {
      options.mode = RunMode::usage;
      return options;
    }
  }
  options.mode = chosenMode(listing, false, false);
  return options;
}
