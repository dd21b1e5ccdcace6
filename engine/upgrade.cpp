// The upgrade driver. Candidates are installed in the order the admission rules chose; the
// first failure discards everything staged, since a half-done upgrade must not be committed.
#include "engine/upgrade.h"

#include <fcntl.h>

#include <set>
#include <string>

#include "console/messages.h"
#include "console/postLog.h"
#include "records/relations.h"
#include "engine/admission.h"
#include "engine/downloads.h"
#include "engine/install.h"
#include "engine/scheduledActions.h"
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
    if (chosen && chosen->disabled && !findConflicting(state, *chosen)) toEnable.push_back(chosen);
  }
  return toEnable;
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
    platform::UniqueFd fd(platform::fs().open(candidate->path, O_RDONLY));
    if (!fd.isOpen()) continue;  // gone since the scan: nothing to install, nothing to say
    InstallReport report;
    int status = installFromStream(state, console, manifest, fd.get(), acceptMask, userChoices, nullptr, &report);
    fd.reset();
    if (status != installOk) {
      discardManifest(manifest);
      return UpgradeResult{{}, status};
    }
    stageInstalledImage(manifest, candidate->path, report);
    result.installed.push_back(static_cast<const PackageInfo&>(*candidate));
  }

  enableRecords(state, console, manifest, collectProvidersToEnable(state, providedBefore), 1);
  if (state.installed.empty()) {
    error(console, "router installation failed!!!");
    discardManifest(manifest);
    return UpgradeResult{{}, 1};
  }
  return result;
}
