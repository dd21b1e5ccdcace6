// The upgrade driver. Candidates are installed in the order the admission rules chose; the
// first failure discards everything staged, since a half-done upgrade must not be committed.
#include "engine/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "console/messages.h"
#include "console/postLog.h"
#include "records/relations.h"
#include "engine/admission.h"
#include "engine/downloads.h"
#include "engine/install.h"
#include "engine/scheduledActions.h"
#include "package/fileCheck.h"
#include "staging/stagedFile.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

// The choices the user made about installed packages; the first record of a name wins.
UserChoices collectUserChoices(const InstallerState& state) {
  UserChoices choices;
  for (const auto& r : state.installed) {
    if (r->userChoice) choices.emplace(r->name, r->disabled);
  }
  return choices;
}

// Every name an enabled package answers to: its own and what it provides.
std::set<std::string> collectProvidedNames(const InstallerState& state) {
  std::set<std::string> names;
  for (const auto& r : state.installed) {
    if (r->disabled) continue;
    names.insert(r->name);
    for (const PackageRef& p : r->provides) names.insert(p.name);
  }
  return names;
}

// For each name provided before the upgrade: the provider to enable when the upgrade left
// only a disabled one and enabling it conflicts with nothing. A provider found for two names
// is listed twice.
std::vector<PackageRecord*> collectProvidersToEnable(InstallerState& state, const std::set<std::string>& names) {
  std::vector<PackageRecord*> toEnable;
  for (const std::string& name : names) {
    PackageRef wanted{name, 0, 0, 0};
    PackageRecord* chosen = nullptr;
    for (const auto& x : state.installed) {
      if (!sameName(x->name, name) && !providesFor(*x, wanted)) continue;
      chosen = x.get();
      if (!x->disabled) break;
    }
    if (chosen && chosen->disabled && !findConflicting(state.installed, *chosen)) toEnable.push_back(chosen);
  }
  return toEnable;
}

// Installs one candidate from fd. The whole file is checked first in a pass that only hashes:
// a download that fails it writes nothing on flash. The stored image of an image package is
// then written from the very bytes the install read and verified, not moved from the download
// directory, whose file may be rewritten at any time after. Returns an ExitStatus, exitFailed
// with "could not write image" when that copy failed. Prints its own messages.
int installCandidate(InstallerState& state, Console& console, Manifest& manifest, const PackageFile& candidate,
                     int fd, uint32_t acceptMask, const UserChoices& userChoices) {
  int status = package::checkPackageFile(console, fd, state.facts.requiresBundleSignature, state.facts.isSecure);
  if (status != exitOk) return status;
  if (platform::fs().lseek(fd, 0, SEEK_SET) != 0) {
    error(console, "could not read %s", candidate.path.c_str());
    return exitFailed;
  }

  // The copy is staged as the kept copy: no package directory holds it, so replacing a
  // package never withdraws it.
  platform::OutFile imageCopy;
  struct stat st;
  if (candidate.isImage && platform::fs().fstat(fd, st) == 0) {
    imageCopy = openStagedFile(manifest, platform::keptCopyPath, static_cast<uint64_t>(st.st_size), 0644);
  }
  InstallReport report;
  status = installFromStream(state, console, manifest, fd, acceptMask, userChoices,
                             imageCopy.isOpen() ? &imageCopy : nullptr, &report);
  const bool copied = imageCopy.isOpen() && imageCopy.close();
  auto staged = manifest.changes.extract(platform::keptCopyPath);
  if (status != exitOk) {
    if (staged) putChange(manifest, platform::keptCopyPath, staged.mapped());  // the caller's discard deletes it
    return status;
  }
  if (report.imageDir.empty()) {
    if (staged) platform::fs().unlink(staged.mapped().source);
    return exitOk;
  }
  if (!copied || !staged) {
    if (staged) platform::fs().unlink(staged.mapped().source);
    error(console, "could not write image");
    return exitFailed;
  }
  stageInstalledImage(manifest, staged.mapped(), report);
  // The download has become the stored image, as a move would have made it.
  stageRemoval(manifest, candidate.path);
  return exitOk;
}

}  // namespace

UpgradeResult runUpgrade(InstallerState& state, Console& console, Manifest& manifest, uint32_t acceptMask) {
  uint32_t floor = noDowngradeFloor;
  if (readDowngradeFloor(floor)) acceptMask |= admitOlder;

  PackageFiles found = findDownloads(console);
  std::vector<PackageFile*> candidates;
  for (auto& file : found) candidates.push_back(file.get());
  selectCandidates(state, console, candidates, floor, true);

  const UserChoices userChoices = collectUserChoices(state);
  const std::set<std::string> providedBefore = collectProvidedNames(state);
  if (!candidates.empty()) preloadPostLog(console);

  UpgradeResult result;
  for (const PackageFile* candidate : candidates) {
    platform::UniqueFd fd = platform::openRegularFile(candidate->path);
    if (!fd.isOpen()) continue;  // gone since the scan: nothing to install, nothing to say
    int status = installCandidate(state, console, manifest, *candidate, fd.get(), acceptMask, userChoices);
    fd.reset();
    if (status != exitOk) {
      discardManifest(manifest);
      return UpgradeResult{{}, status};
    }
    result.installed.push_back(static_cast<const PackageInfo&>(*candidate));
  }

  enableRecords(state, console, manifest, collectProvidersToEnable(state, providedBefore), 1);
  if (state.installed.empty()) {
    error(console, "router installation failed!!!");
    discardManifest(manifest);
    return UpgradeResult{{}, exitFailed};
  }
  return result;
}
