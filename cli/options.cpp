// Option parsing and the two options that act at once, "--commit" and "--cancel".
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "staging/manifest.h"
#include "engine/admission.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"

namespace {

const char* const savedManifestPath = "/ram/MANIFEST";

void printUsage() { std::fputs("usage: installer [-q] [-r <root>] [-]\n", stdout); }

// The installer's temporary files are "tmp" followed by the six letters or digits mkstemp chose.
bool isTemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() != 9 || name.compare(0, 3, "tmp") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

void commitSavedManifest() {
  Manifest manifest;
  readManifest(manifest, savedManifestPath);
  std::fputs("finishing install... ", stdout);
  std::fflush(stdout);
  // Re-running after an interruption meets sources that were already moved, so the
  // result of the commit does not decide the exit status here.
  platform::StandardOutputSink standardOutput;
  CommitSpinner spinner(standardOutput);
  commitManifest(manifest, &spinner);
  std::fputs("\b \n", stdout);
  std::fflush(stdout);
}

void cancelSavedManifest() {
  Manifest manifest;
  readManifest(manifest, savedManifestPath);
  // The saved file keeps no staged-move kind, so the temporary files the saved run made
  // are found by their name pattern.
  for (const auto& [target, change] : manifest.changes) {
    if (change.kind != ChangeKind::move) continue;
    if (isTemporaryName(change.source)) platform::fs().unlink(change.source);
    // A "--commit" cut short in the middle of a copy across file systems left this behind.
    platform::fs().unlink(crossDeviceCopyPath(target));
  }
  discardManifest(manifest);
  platform::fs().unlink(savedManifestPath);
}

ParseOutcome parseOptions(const std::vector<std::string>& args, Options& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--cleanup") {
      options.cleanup = true;
      return ParseOutcome::run;
    }
    if (arg == "--safe") {
      options.commitAtOnce = false;
    } else if (arg == "-r" && i + 1 < args.size()) {
      options.root = args[++i];
      options.rootGiven = true;
    } else if (arg == "-") {
      options.standardInput = true;
      return ParseOutcome::run;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "-down") {
      options.acceptMask |= admitOlder;
    } else if (arg == "--reinstall") {
      std::fputs("\nResuming upgrade...\n", stdout);
      std::fflush(stdout);
      options.acceptMask |= admitSameVersion;
    } else if (arg == "-b" || arg == "--force" || arg == "--noupgrade" || arg == "-i") {
      // accepted and ignored
    } else if (arg == "--commit") {
      commitSavedManifest();
      return ParseOutcome::exitZero;
    } else if (arg == "--cancel") {
      cancelSavedManifest();
      return ParseOutcome::exitZero;
    } else if (arg == "--show") {
      options.listing = true;
    } else {
      printUsage();
      return ParseOutcome::exitZero;
    }
  }
  return ParseOutcome::run;
}
