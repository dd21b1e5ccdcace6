// Relations between package records.
#include "records/relations.h"

bool hasNoVersion(const PackageInfo& record) {
  return record.version == 0xFFFFFFFFu && record.buildTime == 0xFFFFFFFFu;
}

// Both bounds are inclusive; a minVersion of 0 admits every version, since versions are unsigned.
bool satisfies(const PackageInfo& record, const PackageRef& ref) {
  return sameName(record.name, ref.name) && record.version >= ref.minVersion &&
         (ref.maxVersion == 0 || ref.maxVersion >= record.version);
}

// An entry is skipped when its lower bound lies above ref's upper bound and matches when its own
// upper bound is open or reaches ref's lower bound: an entry for 7.0 to 7.2 fails a ref asking for
// at least 7.3.
bool providesFor(const PackageInfo& record, const PackageRef& ref) {
  for (const PackageRef& p : record.provides) {
    if (!sameName(p.name, ref.name)) continue;
    if (p.minVersion != 0 && ref.maxVersion != 0 && p.minVersion > ref.maxVersion) continue;
    if (p.maxVersion == 0 || p.maxVersion >= ref.minVersion) return true;
  }
  return false;
}

// Recurses into b's members, then into a's, to any depth of nesting.
bool dependsOn(const PackageInfo& a, const PackageInfo& b) {
  for (const PackageRef& d : a.deps) {
    if (satisfies(b, d) || providesFor(b, d)) return true;
  }
  for (const auto& m : b.members) {
    if (dependsOn(a, *m)) return true;
  }
  for (const auto& m : a.members) {
    if (dependsOn(*m, b)) return true;
  }
  return false;
}

// The checks run in a fixed order, and several return on the first entry naming the other side, so
// reordering them changes results.
bool conflictsWith(const PackageInfo& a, const PackageInfo& b) {
  if (hasNoVersion(a) || hasNoVersion(b)) return false;
  for (const PackageRef& c : a.conflicts) {
    if (satisfies(b, c)) return true;
  }
  // The first provides entry of b naming a settles the answer: a negative tag conflicts, any other
  // tag does not, and the checks after it are skipped.
  for (const PackageRef& p : b.provides) {
    if (sameName(p.name, a.name)) return p.tag < 0;
  }
  for (const PackageRef& p : a.provides) {
    if (sameName(p.name, b.name)) return p.tag >= 0;
    // A capability both provide is settled by the first match: a conflicts only when its tag is
    // strictly higher.
    for (const PackageRef& q : b.provides) {
      if (sameName(q.name, p.name)) return p.tag > q.tag;
    }
  }
  for (const PackageRef& c : a.conflicts) {
    if (providesFor(b, c)) return true;
  }
  for (const auto& m : b.members) {
    if (sameName(m->name, a.name)) return true;
  }
  // Only a's members are searched, one reason the relation is not symmetric.
  for (const auto& m : a.members) {
    if (conflictsWith(*m, b)) return true;
  }
  return false;
}

bool answersTo(const PackageInfo& record, std::string_view name) {
  if (sameName(record.name, name)) return true;
  for (const auto& m : record.members) {
    if (sameName(m->name, name)) return true;
  }
  return false;
}

// When names differ, a member of a named like b stands in for a; failing that, a member of b named
// like a goes on the left against a with the sign flipped. Loose ppp 4 against a bundle holding
// ppp 5 compares 5 with 4, giving 1, then returns -1.
int compareRecords(const PackageInfo& a, const PackageInfo& b) {
  int sign = 1;
  const PackageInfo* left = &a;
  const PackageInfo* right = &b;
  if (!sameName(a.name, b.name)) {
    const PackageInfo* found = nullptr;
    for (const auto& m : a.members) {
      if (sameName(m->name, b.name)) { found = m.get(); break; }
    }
    if (found) {
      left = found;
    } else {
      for (const auto& m : b.members) {
        if (sameName(m->name, a.name)) { found = m.get(); break; }
      }
      if (!found) return 0;
      // The member of b now stands on the left, so the answer's sense flips.
      sign = -1;
      left = found;
      right = &a;
    }
  }
  if (left->version != right->version) return left->version > right->version ? sign : -sign;
  if (left->buildTime != right->buildTime) return left->buildTime > right->buildTime ? sign : -sign;
  return 0;
}

PackageRecord* findConflicting(const InstalledPackages& installed, const PackageInfo& record) {
  for (const auto& x : installed) {
    // The installed record is the first argument, so its conflict list and tags decide.
    if (!x->disabled && conflictsWith(*x, record)) return x.get();
  }
  return nullptr;
}

// An enabled record with no action, or a disabled one being enabled, keeps a satisfier and gives
// actionNone. Otherwise a disabled record or one being disabled gives actionDisable; an enabled
// record being enabled counts for neither, and an empty group gives actionUninstall.
ScheduledAction groupAction(const std::vector<PackageRecord*>& records) {
  bool marked = false;
  for (const PackageRecord* r : records) {
    if (r->disabled) {
      if (r->action == actionEnable) return actionNone;
      marked = true;
    } else {
      if (r->action == actionNone) return actionNone;
      if (r->action == actionDisable) marked = true;
    }
  }
  return marked ? actionDisable : actionUninstall;
}

int findInstalled(const InstalledPackages& installed, std::string_view name) {
  for (size_t i = 0; i < installed.size(); ++i) {
    if (sameName(installed[i]->name, name)) return static_cast<int>(i);
  }
  return -1;
}

PackageRecord* findInstalledRecord(const InstalledPackages& installed, std::string_view name) {
  int i = findInstalled(installed, name);
  return i < 0 ? nullptr : installed[i].get();
}
