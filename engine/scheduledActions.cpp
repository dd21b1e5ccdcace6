// The enable/disable/uninstall pass. Its phases run over the installed set in order; the
// lookups go through name indexes built once per pass, so the cost follows the number of
// relations between packages rather than the square of the number of packages.
#include "engine/scheduledActions.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_set>

#include "console/messages.h"
#include "db/database.h"
#include "records/relations.h"
#include "staging/stagedFile.h"
#include "engine/admission.h"
#include "engine/installedIndex.h"
#include "platform/devicePaths.h"

namespace {

// The record is enabled once the pass is carried out.
bool willBeEnabled(const PackageRecord& r) { return r.disabled ? r.action == actionEnable : r.action == actionNone; }

// A bundle member that stays installed but not enabled.
bool remainsDisabled(const PackageRecord& m) {
  return m.disabled ? (m.action == actionNone || m.action == actionDisable) : m.action == actionDisable;
}

// One pass over the installed set as it is at its start. Records do not join or leave
// `installed` until the pass is carried out, so the index and the satisfier lists stay valid.
class Pass {
 public:
  Pass(InstallerState& state, Console& console, int verbosity);

  void followContainers();
  void keepEnabledRequirements();
  void displaceConflicts();
  void dropLostRequirements();
  void settleContainers();
  bool guardAgainstNothingEnabled();

  void keepRequirements(PackageRecord& r);
  void keepProvider(PackageRecord& x, const PackageRecord& r);

 private:
  InstallerState& state;
  Console& console;
  InstalledIndex index;
  int verbosity;
  // satisfiers[position][k]: collectSatisfiers of the k-th dependency, disabled included.
  std::vector<std::vector<std::vector<PackageRecord*>>> satisfiers;
};

Pass::Pass(InstallerState& state, Console& console, int verbosity)
    : state(state), console(console), index(state), verbosity(verbosity) {
  const auto& records = index.records();
  satisfiers.resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    satisfiers[i].resize(records[i]->deps.size());
    for (size_t k = 0; k < records[i]->deps.size(); ++k) {
      index.collectSatisfiers(records[i]->deps[k], satisfiers[i][k], true);
    }
  }
}

// Bundle members follow their container's request.
void Pass::followContainers() {
  for (PackageRecord* r : index.records()) {
    if (r->bundle.name.empty()) continue;
    const PackageRecord* c = index.find(r->bundle.name);
    if (!c) continue;
    if (c->action == actionDisable) {
      if (r->action != actionUninstall) r->action = actionDisable;
    } else if (c->action == actionUninstall) {
      r->action = actionUninstall;
    } else if (c->action == actionEnable) {
      if (r->disabled) r->action = actionEnable;
    }
  }
}

void Pass::keepEnabledRequirements() {
  for (PackageRecord* r : index.records()) {
    if (willBeEnabled(*r)) keepRequirements(*r);
  }
}

void Pass::keepRequirements(PackageRecord& r) {
  if (!r.bundle.name.empty()) {
    if (PackageRecord* c = index.find(r.bundle.name)) keepProvider(*c, r);
  }
  std::vector<std::vector<PackageRecord*>> own;
  std::optional<size_t> position = index.positionOf(r);
  if (!position) {
    // A record outside the installed set (a caller's own): look its needs up now.
    own.resize(r.deps.size());
    for (size_t k = 0; k < r.deps.size(); ++k) index.collectSatisfiers(r.deps[k], own[k], true);
  }
  for (const std::vector<PackageRecord*>& s : position ? satisfiers[*position] : own) {
    if (groupAction(s) == actionNone) continue;
    if (s.empty()) return;
    std::vector<PackageRecord*> choice = s;
    selectCandidates(state, console, choice, noDowngradeFloor, false);
    if (!choice.empty()) keepProvider(*choice.back(), r);
  }
}

void Pass::keepProvider(PackageRecord& x, const PackageRecord& r) {
  if (x.action == actionUninstall || x.action == actionDisable) {
    if (verbosity >= 1) {
      warning(console, "can not %s %s: %s depends on it", actionWord(x.action), nameVersion(x).c_str(),
              r.name.c_str());
    }
    x.action = actionNone;
    keepRequirements(x);
  } else if (x.disabled) {
    // A disabled record with action 2 already counts as met, which ends the walk.
    x.action = actionEnable;
    keepRequirements(x);
  }
}

// What is or will be enabled displaces the enabled records it conflicts with; of two
// records to be enabled, the one the other conflicts with (one-sidedly) gives up.
void Pass::displaceConflicts() {
  const auto& records = index.records();
  std::vector<size_t> candidates;
  for (PackageRecord* a : records) {
    if (!(a->action == actionEnable || (a->action == actionNone && !a->disabled))) continue;
    // Records outside the candidates conflict with a in neither sense: nothing would happen.
    index.conflictCandidates(*a, candidates);
    for (size_t i : candidates) {
      PackageRecord* b = records[i];
      if (b == a || !willBeEnabled(*b)) continue;
      if (conflictsWith(*a, *b)) {
        if (b->action == actionNone) b->action = actionDisable;
        continue;
      }
      if (a->action == actionEnable && conflictsWith(*b, *a)) {
        if (b->action == actionNone) {
          b->action = actionDisable;
        } else if (b->action == actionEnable) {
          if (verbosity >= 1) {
            warning(console, "can not enable %s: %s conflicts with it", a->name.c_str(), nameVersion(*b).c_str());
          }
          a->action = actionNone;
          break;
        }
      }
    }
  }
}

// A record whose requirement is going away goes with it (uninstalled) or is disabled.
// Defined as a scan in installed order that restarts at the first record after every
// change; the first record that changes is always the first one whose inputs changed since
// it was last looked at, so only those are looked at again, in installed order.
void Pass::dropLostRequirements() {
  const auto& records = index.records();
  const size_t n = records.size();
  std::vector<std::vector<size_t>> dependents(n);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& s : satisfiers[i]) {
      for (const PackageRecord* x : s) dependents[*index.positionOf(*x)].push_back(i);
    }
  }

  std::vector<char> stale(n, 1);
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> pending;
  for (size_t i = 0; i < n; ++i) pending.push(i);
  auto markStale = [&](size_t i) {
    if (stale[i]) return;
    stale[i] = 1;
    pending.push(i);
  };

  while (!pending.empty()) {
    size_t i = pending.top();
    pending.pop();
    if (!stale[i]) continue;
    stale[i] = 0;
    PackageRecord& r = *records[i];
    bool changed = false;
    for (const auto& s : satisfiers[i]) {
      ScheduledAction g = groupAction(s);
      if (g == actionUninstall && r.action != actionUninstall) {
        r.action = actionUninstall;
        changed = true;
      } else if (g == actionDisable && r.action != actionUninstall && r.action != actionDisable &&
                 !(r.disabled && r.action == actionNone)) {
        r.action = actionDisable;
        changed = true;
      }
      if (changed) break;
    }
    if (!changed) continue;
    markStale(i);
    for (size_t d : dependents[i]) markStale(d);
  }
}

// A bundle container stays in step with its members.
void Pass::settleContainers() {
  const auto& records = index.records();
  for (PackageRecord* r : records) {
    if (!r->noFileList || r->action == actionUninstall) continue;
    bool anyEnabled = false;
    bool anyRemains = false;
    for (size_t i : index.bundledIn(r->name)) {
      const PackageRecord& m = *records[i];
      if (hasNoVersion(m)) continue;
      if (willBeEnabled(m)) anyEnabled = true;
      if (remainsDisabled(m)) anyRemains = true;
    }
    if (anyEnabled) continue;
    if (!anyRemains || !r->disabled) r->action = actionUninstall;
    else if (r->action == actionEnable) r->action = actionNone;
  }
}

bool Pass::guardAgainstNothingEnabled() {
  const auto& records = index.records();
  if (records.empty()) return true;
  if (std::any_of(records.begin(), records.end(), [](const PackageRecord* r) { return willBeEnabled(*r); })) {
    return true;
  }
  for (PackageRecord* r : records) r->action = actionNone;
  if (verbosity >= 1) error(console, "can not uninstall or disable all packages");
  return false;
}

void disableRecord(Console& console, Manifest& manifest, PackageRecord& r, int verbosity) {
  std::string text = nameVersion(r);
  if (verbosity >= 1) setProgressLine(console, "disabling " + text + "...");
  std::string dir = packageDbDir(r);
  stageRemoval(manifest, dir + platform::dbFile::enabled);
  writeStateFile(manifest, dir + platform::dbFile::disabled, r.userChoice ? "user" : "auto");
  r.disabled = true;
  r.action = actionNone;
  if (verbosity >= 1) info(console, "disabled %s", text.c_str());
}

}  // namespace

bool settleScheduledActions(InstallerState& state, Console& console, int verbosity) {
  Pass pass(state, console, verbosity);
  pass.followContainers();
  pass.keepEnabledRequirements();
  pass.displaceConflicts();
  pass.dropLostRequirements();
  pass.settleContainers();
  return pass.guardAgainstNothingEnabled();
}

bool applyScheduledActions(InstallerState& state, Console& console, Manifest& manifest, int verbosity) {
  if (!settleScheduledActions(state, console, verbosity)) return false;

  std::vector<PackageRecord*> removals;
  std::vector<PackageRecord*> enables;
  for (auto it = state.installed.rbegin(); it != state.installed.rend(); ++it) {
    if ((*it)->action == actionUninstall || (*it)->action == actionDisable) removals.push_back(it->get());
  }
  for (const auto& r : state.installed) {
    if (r->action == actionEnable) enables.push_back(r.get());
  }
  selectCandidates(state, console, enables, noDowngradeFloor, false);

  // Files another package keeps stay; the packages uninstalled together keep nothing for each other.
  std::vector<const PackageRecord*> leaving;
  for (const PackageRecord* r : removals) {
    if (r->action == actionUninstall) leaving.push_back(r);
  }
  const SharedFiles shared = leaving.empty() ? SharedFiles() : SharedFiles(state.installed, leaving);
  std::unordered_set<const PackageRecord*> uninstalled;
  for (PackageRecord* r : removals) {
    if (r->action == actionDisable) {
      disableRecord(console, manifest, *r, verbosity);
      continue;
    }
    std::string text = nameVersion(*r);
    if (verbosity >= 2) setProgressLine(console, "uninstalling " + text + "...");
    stagePackageRemoval(*r, manifest, shared);
    uninstalled.insert(r);
    if (verbosity >= 2) info(console, "uninstalled %s", text.c_str());
  }
  // Uninstalled records leave the installed set (and are destroyed) in one sweep.
  if (!uninstalled.empty()) {
    std::erase_if(state.installed, [&](const auto& r) { return uninstalled.count(r.get()) != 0; });
  }

  enableRecords(state, console, manifest, enables, verbosity);
  return !removals.empty() || !enables.empty();
}

void enableRecords(InstallerState& state, Console& console, Manifest& manifest,
                   const std::vector<PackageRecord*>& list, int verbosity) {
  for (PackageRecord* r : list) {
    std::string text = nameVersion(*r);
    if (verbosity >= 1) setProgressLine(console, "enabling " + text + "...");
    std::string dir = packageDbDir(*r);
    stageRemoval(manifest, dir + platform::dbFile::disabled);
    if (r->userChoice) writeStateFile(manifest, dir + platform::dbFile::enabled, "user");
    else stageRemoval(manifest, dir + platform::dbFile::enabled);
    r->disabled = false;
    r->action = actionNone;
    if (verbosity >= 1) info(console, "enabled %s", text.c_str());
  }
}

bool cleanupObsolete(InstallerState& state, Console& console, Manifest& manifest) {
  applyScheduledActions(state, console, manifest, 0);
  for (const auto& r : state.installed) {
    if (r->name == "mosk" || r->name == "disk-drivers" || r->name == "system" || r->noFileList) continue;
    // 0x03166600 is 3.22 final: packages made for an older system are obsolete.
    bool current = std::any_of(r->deps.begin(), r->deps.end(), [](const PackageRef& d) {
      return d.name == "system" && d.minVersion > 0x031665FFu;
    });
    if (!current) r->action = actionUninstall;
  }
  return applyScheduledActions(state, console, manifest, 1);
}

void keepRequirements(InstallerState& state, Console& console, PackageRecord& record, int verbosity) {
  Pass(state, console, verbosity).keepRequirements(record);
}

void keepProvider(InstallerState& state, Console& console, PackageRecord& provider, const PackageRecord& dependent,
                  int verbosity) {
  Pass(state, console, verbosity).keepProvider(provider, dependent);
}
