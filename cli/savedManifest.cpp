// The modes that finish or drop an upgrade saved with "--safe": "--commit" and "--cancel".
#include <string>

#include "cli/modes.h"
#include "cli/recovery.h"
#include "staging/commitRecord.h"
#include "staging/manifest.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"

int runCommitSavedMode(const platform::Sinks& sinks) {
  recoverInterruptedRun(sinks.err);
  Manifest manifest;
  readManifest(manifest, platform::savedManifestPath);
  sinks.out.write("finishing install... ");
  sinks.out.flush();
  // Re-running after an interruption meets sources that were already moved, so the
  // result of the commit does not decide the exit status here.
  CommitSpinner spinner(sinks.out);
  commitManifest(manifest, sinks.err, &spinner);
  sinks.out.write("\b \n");
  sinks.out.flush();
  return exitOk;
}

int runCancelSavedMode(const platform::Sinks& sinks) {
  // A "--commit" cut short is finished first: its record may name the files dropped here.
  recoverInterruptedRun(sinks.err);
  Manifest manifest;
  readManifest(manifest, platform::savedManifestPath);
  // The saved file keeps no staged-move kind, so the temporary files the saved run made
  // are found by their name pattern.
  for (const auto& [target, change] : manifest.changes) {
    if (change.kind != ChangeKind::move) continue;
    if (isTemporaryName(change.source)) platform::fs().unlink(change.source);
  }
  discardManifest(manifest);
  platform::fs().unlink(platform::savedManifestPath);
  finishStaging(manifest);
  return exitOk;
}
