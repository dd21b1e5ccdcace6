// Relations between package records: dependency, provision, conflict and ordering.
// All are pure queries over the records passed in.
#pragma once

#include <string_view>
#include <vector>

#include "records/record.h"

// Byte-for-byte equality, no case folding.
inline bool sameName(std::string_view a, std::string_view b) { return a == b; }

// Version and build time both 0xFFFFFFFF: a record that conflicts with nothing.
bool hasNoVersion(const PackageInfo& record);

// record has ref's name and a version within ref's range (0 bounds are open).
bool satisfies(const PackageInfo& record, const PackageRef& ref);
// Some provides entry of record names ref and overlaps its range.
bool providesFor(const PackageInfo& record, const PackageRef& ref);
// a needs b (directly, through b's members, or through a's members).
bool dependsOn(const PackageInfo& a, const PackageInfo& b);
// a conflicts with b. Not symmetric: tags and conflict lists are read from a's side.
bool conflictsWith(const PackageInfo& a, const PackageInfo& b);
// record has that name, or one of its members has.
bool answersTo(const PackageInfo& record, std::string_view name);
// +1 when a is newer than b, -1 when older, 0 when equal or unrelated.
int compareRecords(const PackageInfo& a, const PackageInfo& b);

// First enabled installed record that conflicts with record, or null.
PackageRecord* findConflicting(const InstalledPackages& installed, const PackageInfo& record);
// The action a group of satisfiers implies for its dependents: 0, 1 (uninstall) or 3 (disable).
ScheduledAction groupAction(const std::vector<PackageRecord*>& records);

// Index of the first installed record of that name, or -1.
int findInstalled(const InstalledPackages& installed, std::string_view name);
// The first installed record of that name, or null.
PackageRecord* findInstalledRecord(const InstalledPackages& installed, std::string_view name);
