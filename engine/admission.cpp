// Admission rules: the check every package passes before it is written, and the choice
// and order of candidates for the upgrade driver and the scheduled-action pass.
#include "engine/admission.h"

#include <list>

#include "console/messages.h"
#include "records/relations.h"
#include "platform/device.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void collectSatisfiers(const InstallerState& state, const PackageRef& ref, std::vector<PackageRecord*>& out,
                       bool includeDisabled) {
  for (const auto& record : state.installed) {
    if (hasNoVersion(*record)) continue;
    if (!satisfies(*record, ref) && !providesFor(*record, ref)) continue;
    if (includeDisabled || !record->disabled) out.push_back(record.get());
  }
}

namespace {

// The bits the rules found. A rule speaks only when nothing spoke before it and the caller
// does not tolerate it.
struct Verdict {
  uint32_t bits = 0;
  uint32_t acceptMask = 0;
  bool reported = false;

  // Adds bit; true when the rule is to print its message.
  bool add(uint32_t bit) {
    bits |= bit;
    if (reported || (acceptMask & bit) != 0) return false;
    reported = true;
    return true;
  }
};

void judgeAgainstInstalled(const InstallerState& state, Console& console, const PackageInfo& p,
                           const std::string& text, Verdict& v) {
  const PackageRecord* installed = findInstalledRecord(state.installed, p.name);
  if (!installed || p.name == "branding") return;
  if (state.facts.isFlagged && installed->buildTime > p.buildTime) {
    // Speaks whatever the caller tolerates.
    v.bits |= admitRefused | admitConflicting;
    v.reported = true;
    warning(console, "cannot install older %s: router in flagged state", text.c_str());
  }
  int k = compareRecords(p, *installed);
  if (k < 0) {
    if (v.add(admitOlder)) {
      warning(console, "omitting package %s: newer package %s is already installed", text.c_str(),
              nameVersion(*installed).c_str());
    }
  } else if (k == 0) {
    if (v.add(admitSameVersion)) warning(console, "omitting package %s: it is already installed", text.c_str());
  } else {
    v.bits |= admitNewer;
  }
}

void judgeSystemVersion(const InstallerState& state, Console& console, const PackageInfo& p, const std::string& text,
                        Verdict& v) {
  if (p.name != "system" && !startsWith(p.name, "orvane")) return;
  const uint32_t minimum = state.facts.minSystemVersion;
  if (minimum > p.version && v.add(admitRefused)) {
    error(console, "omitting package %s: min Orvane version is %s", text.c_str(),
          platform::version2string(minimum).c_str());
  }
}

void judgeArchitecture(const InstallerState& state, Console& console, const PackageInfo& p, const std::string& text,
                       Verdict& v) {
  if (p.arch.empty() || p.arch == state.facts.arch) return;
  if (v.add(admitRefused)) {
    error(console, "can not install %s: it is not made for %s, but for %s", text.c_str(), state.facts.arch.c_str(),
          p.arch.c_str());
  }
}

void judgeDependencies(const InstallerState& state, Console& console, const PackageInfo& p, const std::string& text,
                       Verdict& v) {
  for (const PackageRef& d : p.deps) {
    std::vector<PackageRecord*> found;
    collectSatisfiers(state, d, found, false);
    if (!found.empty()) continue;
    if (v.add(admitRefused)) {
      error(console, "can not install %s: %s is not installed, but is required", text.c_str(), refText(d).c_str());
    }
    return;
  }
}

void judgeConflicts(const InstallerState& state, Console& console, const PackageInfo& p, const std::string& text,
                    Verdict& v) {
  const PackageRecord* c = findConflicting(state.installed, p);
  if (c && v.add(admitConflicting)) {
    error(console, "can not install %s: it conflicts with %s", text.c_str(), nameVersion(*c).c_str());
  }
}

}  // namespace

uint32_t admitPackage(InstallerState& state, Console& console, const PackageInfo& p, uint32_t acceptMask) {
  Verdict v;
  v.acceptMask = acceptMask;
  const std::string text = nameVersion(p);
  judgeAgainstInstalled(state, console, p, text, v);
  judgeSystemVersion(state, console, p, text, v);
  judgeArchitecture(state, console, p, text, v);
  judgeDependencies(state, console, p, text, v);
  judgeConflicts(state, console, p, text, v);
  return v.bits;
}

AdmissionDecision decidePackageAdmission(uint32_t bits, uint32_t acceptMask, bool isMember) {
  const bool tolerated = (bits & ~acceptMask) == 0;
  // The same version is never installed again, whatever the mask says.
  if (tolerated && !(bits & admitSameVersion)) return AdmissionDecision::install;
  if (isMember) return AdmissionDecision::keepInstalled;
  if (bits & admitRefused) return AdmissionDecision::refuse;
  if (bits & admitSameVersion) {
    return (acceptMask & admitSameVersion) ? AdmissionDecision::reportReinstalled : AdmissionDecision::keepInstalled;
  }
  return AdmissionDecision::refuse;
}

AdmissionDecision decideBundleAdmission(uint32_t bits, uint32_t acceptMask) {
  // A "--reinstall" of the same bundle would skip every member anyway, and restaging the
  // bundle's image would store bytes no signature check looked at.
  if ((bits & admitSameVersion) && (bits & ~acceptMask & ~admitSameVersion) == 0) {
    return AdmissionDecision::keepInstalled;
  }
  return (bits & ~acceptMask) ? AdmissionDecision::refuse : AdmissionDecision::install;
}

namespace {

// Whether candidate c loses against one of the others; prints the loser's message when
// asked. The others are the list as it was on entry, so losers still eliminate others,
// except a candidate below the downgrade floor: it is never installed, so it must not
// push out an older one that is allowed (nothing of that name would be installed).
bool losesToAnother(InstallerState& state, Console& console, const std::vector<PackageInfo*>& entry,
                    const PackageInfo& c, uint32_t floor, bool verbose) {
  bool downgrade = floor != noDowngradeFloor;
  for (const PackageInfo* o : entry) {
    if (o == &c || (downgrade && o->version < floor)) continue;
    if (state.facts.isFlagged && o->buildTime > c.buildTime) {
      if (verbose) warning(console, "ommiting older package %s: router in flagged state", nameVersion(c).c_str());
      return true;
    }
    if (!answersTo(c, o->name) && !answersTo(*o, c.name)) continue;
    int k = compareRecords(*o, c);
    if (downgrade) k = -k;
    if (k > 0) {
      if (verbose) {
        std::string text = nameVersion(c);
        if (downgrade) warning(console, "omitting package %s: older package is already provided", text.c_str());
        else warning(console, "omitting package %s: newer package is already provided", text.c_str());
      }
      return true;
    }
    // Equal versions: a bundle beats a loose package; two of a kind drop each other.
    if (k == 0 && !(c.noFileList && !o->noFileList)) return true;
  }
  return false;
}

}  // namespace

void selectCandidates(InstallerState& state, Console& console, std::vector<PackageInfo*>& list, uint32_t floor,
                      bool verbose) {
  bool downgrade = floor != noDowngradeFloor;
  std::vector<PackageInfo*> survivors;
  for (PackageInfo* c : list) {
    if (downgrade && c->version < floor) {
      warning(console, "ommitting package %s: not allowed", nameVersion(*c).c_str());
      continue;
    }
    if (!losesToAnother(state, console, list, *c, floor, verbose)) survivors.push_back(c);
  }

  // Each survivor goes right after the last element already placed that it depends on or
  // that conflicts with it; with no such element it goes to the front, which reverses the
  // order of unrelated candidates.
  std::list<PackageInfo*> ordered;
  for (PackageInfo* c : survivors) {
    auto position = ordered.begin();
    for (auto it = ordered.end(); it != ordered.begin();) {
      --it;
      if (dependsOn(*c, **it) || conflictsWith(**it, *c)) {
        position = std::next(it);
        break;
      }
    }
    ordered.insert(position, c);
  }
  list.assign(ordered.begin(), ordered.end());
}
