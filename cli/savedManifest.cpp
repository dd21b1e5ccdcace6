// The modes that finish or drop an upgrade saved with "--safe": "--commit" and "--cancel".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "cli/modes.h"
#include "staging/manifest.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"

namespace {

// The installer's temporary files are "tmp" followed by the six letters or digits mkstemp chose.
bool isTemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() != 9 || name.compare(0, 3, "tmp") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

int runCommitSavedMode() {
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
  return 0;
}

int runCancelSavedMode() {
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
  return 0;
}
