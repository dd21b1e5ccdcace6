// The run modes on the loaded database: listing, cleanup and the two install modes, which
// carry out what earlier runs scheduled, install, commit (or save) the Manifest and write the
// post-log.
#include "cli/modes.h"

#include <fcntl.h>
#include <unistd.h>

#include "console/listing.h"
#include "console/messages.h"
#include "console/postLog.h"
#include "staging/commitRecord.h"
#include "staging/manifest.h"
#include "staging/stagedFile.h"
#include "engine/admission.h"
#include "engine/install.h"
#include "engine/scheduledActions.h"
#include "engine/upgrade.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

void stageChangedMarker(Manifest& manifest) {
  platform::OutFile marker = openStagedFile(manifest, platform::packagesChangedMarker, 1, 0);
  marker.close();
}

// Commits at once; a change that could not be carried out, or a commit refused before its
// first change, turns a success into exitFailed.
int commitWithStatus(Manifest& manifest, Console& console, int status) {
  CommitResult result = commitManifest(manifest, console.err, nullptr);
  return status == exitOk && result != CommitResult::complete ? exitFailed : status;
}

}  // namespace

int runListingMode(InstallerState& state, Console& console) {
  listPackages(console, state.installed);
  return exitOk;
}

int runCleanupMode(InstallerState& state, Console& console) {
  Manifest manifest;
  cleanupObsolete(state, console, manifest);
  return commitWithStatus(manifest, console, exitOk);
}

int runStandardInputMode(InstallerState& state, Console& console, const Options& options) {
  Manifest manifest;
  applyScheduledActions(state, console, manifest, 1);

  // The kept copy is a file of this run like the staged ones: a run that dies leaves it to
  // the next start to sweep.
  markStaging(manifest);
  platform::OutFile keptCopy(
      platform::UniqueFd(platform::fs().open(platform::keptCopyOpenPath, O_WRONLY | O_CREAT | O_TRUNC, 0644)));
  if (!keptCopy.isOpen()) {
    // A fixed line, not a message: "-q" does not silence it and the post-log does not keep it.
    console.out.write("ERROR: could not open image\n");
    console.out.flush();
    discardManifest(manifest);  // what the pass staged is dropped with its temporary files
    return exitNoImageFile;
  }

  InstallReport report;
  int status = installFromStream(state, console, manifest, STDIN_FILENO, options.acceptMask | admitNewer,
                                 UserChoices{}, &keptCopy, &report);
  if (!keptCopy.close() && status == exitOk) {
    // A kept copy that did not reach the disk whole must never become a stored image.
    error(console, "could not write image");
    status = exitFailed;
  }

  if (status != exitOk) {
    // Nothing of a failed install is committed: the previous version stays intact.
    discardManifest(manifest);
    platform::fs().unlink(platform::keptCopyPath);
  } else {
    // Not an image package, or one this run did not install: the copy has no place.
    if (!stageInstalledImage(manifest, Change{ChangeKind::move, platform::keptCopyPath}, report)) {
      platform::fs().unlink(platform::keptCopyPath);
    }
    stageChangedMarker(manifest);
  }
  const int committed = commitWithStatus(manifest, console, status);
  // A commit refused before its first change leaves the kept copy where it was written.
  if (committed != status) platform::fs().unlink(platform::keptCopyPath);
  status = committed;
  writePostLog(console);
  return status;
}

int runUpgradeMode(InstallerState& state, Console& console, const Options& options) {
  Manifest manifest;
  applyScheduledActions(state, console, manifest, 1);

  UpgradeResult upgrade = runUpgrade(state, console, manifest, options.acceptMask | admitNewer);
  int status = upgrade.status;
  if (!(options.acceptMask & admitSameVersion) && !hasSpaceFor(manifest)) {
    error(console, "not enough space for upgrade");
    discardManifest(manifest);
    upgrade.installed.clear();
    status = exitNoSpace;
  }
  for (const PackageInfo& info : upgrade.installed) ::info(console, "installed %s", nameVersion(info).c_str());

  if (!manifest.empty()) {
    stageChangedMarker(manifest);
    if (options.commitAtOnce) {
      status = commitWithStatus(manifest, console, status);
    } else if (!writeManifest(manifest, platform::savedManifestPath)) {
      error(console, "not enough space for upgrade");
      discardManifest(manifest);
      status = exitNoSpace;
    }
  }
  finishStaging(manifest);
  writePostLog(console);
  return status;
}
