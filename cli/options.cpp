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

// The arguments after the one that ended parsing are not looked at: each is named.
void warnIgnoredAfter(Options& options, const std::vector<std::string>& args, size_t end) {
  for (size_t i = end + 1; i < args.size(); ++i) {
    options.warnings.push_back("installer: \"" + args[i] + "\" after \"" + args[end] + "\" is ignored");
  }
}

// "--commit" and "--cancel" act on the real root and speak whatever "-q" says.
void warnIneffectiveBefore(Options& options, const std::vector<std::string>& seen, const std::string& action) {
  for (const std::string& option : seen) {
    options.warnings.push_back("installer: \"" + option + "\" has no effect on \"" + action +
                               "\", which acts on the real root at once");
  }
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool listing = false;
  std::vector<std::string> rootOrQuiet;  // in the order met
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--cleanup") {
      options.mode = chosenMode(listing, true, false);
      warnIgnoredAfter(options, args, i);
      return options;
    }
    if (arg == "--safe") {
      options.commitAtOnce = false;
    } else if (arg == "-r" && i + 1 < args.size()) {
      options.root = args[++i];
      rootOrQuiet.push_back("-r");
    } else if (arg == "-") {
      options.mode = chosenMode(listing, false, true);
      warnIgnoredAfter(options, args, i);
      return options;
    } else if (arg == "-q") {
      options.quiet = true;
      rootOrQuiet.push_back("-q");
    } else if (arg == "-down") {
      options.acceptMask |= admitOlder;
    } else if (arg == "--reinstall") {
      ++options.resumeNotices;
      options.acceptMask |= admitSameVersion;
    } else if (isIgnoredOption(arg)) {
      continue;
    } else if (arg == "--commit") {
      options.mode = RunMode::commitSaved;
      warnIneffectiveBefore(options, rootOrQuiet, arg);
      return options;
    } else if (arg == "--cancel") {
      options.mode = RunMode::cancelSaved;
      warnIneffectiveBefore(options, rootOrQuiet, arg);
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
