// Admission rules: whether a package may join the installed set, and which of several
// package files are installed, in what order.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "console/console.h"
#include "engine/installerState.h"
#include "records/record.h"

// AdmissionBits: the result of admitPackage and the unit of a caller's accept mask.
enum AdmissionBits : uint32_t {
  admitNewer = 1,
  admitOlder = 2,
  admitRefused = 8,
  admitConflicting = 16,
  admitSameVersion = 32,
};

// The floor of selectCandidates that means "no downgrade".
constexpr uint32_t noDowngradeFloor = 0xFFFFFFFFu;

// Appends, in installed order, every installed record with a version that satisfies ref or
// provides for it; disabled records only when includeDisabled is set.
void collectSatisfiers(const InstallerState& state, const PackageRef& ref, std::vector<PackageRecord*>& out,
                       bool includeDisabled);

// The admission bits of record against the installed set. Prints at most one message, the
// first rule that applies whose bit is not in acceptMask (the flagged-state warning always).
uint32_t admitPackage(InstallerState& state, Console& console, const PackageInfo& record, uint32_t acceptMask);

// What the install transaction does with a package, decided from its admission bits and the
// accept mask of the caller. Distinct from both: the bits say what the rules found, the mask
// what the caller tolerates, the decision what happens.
enum class AdmissionDecision {
  install,            // install it
  refuse,             // the transaction fails; the rule that refused has spoken
  keepInstalled,      // nothing is staged; the installed package of its name stands for it
  reportReinstalled,  // as keepInstalled, and "--reinstall" reports it as installed
};

// For a package, loose or a bundle member. bits are its admission bits after a conflict was
// turned into installing it disabled (admitConflicting cleared). An untolerated bit or an
// installed same version keeps a member's installed package; a loose package is refused,
// unless the same version is installed. Silent.
AdmissionDecision decidePackageAdmission(uint32_t bits, uint32_t acceptMask, bool isMember);

// For a bundle as a whole: the same version installed, with nothing else untolerated, keeps
// it (without a report, also with "--reinstall"); any other untolerated bit refuses it. Silent.
AdmissionDecision decideBundleAdmission(uint32_t bits, uint32_t acceptMask);

// Drops the candidates that must not be installed and orders the rest so that each comes
// after what it depends on or conflicts with. A floor other than noDowngradeFloor selects
// downgrade sense. The records themselves are not changed.
void selectCandidates(InstallerState& state, Console& console, std::vector<PackageInfo*>& list, uint32_t floor,
                      bool verbose);

// The same for a list of records of one kind (PackageFile* for the upgrade driver,
// PackageRecord* for the scheduled-action pass).
template <class Record>
  requires(std::derived_from<Record, PackageInfo> && !std::same_as<Record, PackageInfo>)
void selectCandidates(InstallerState& state, Console& console, std::vector<Record*>& list, uint32_t floor,
                      bool verbose) {
  std::vector<PackageInfo*> infos(list.begin(), list.end());
  selectCandidates(state, console, infos, floor, verbose);
  list.clear();
  for (PackageInfo* info : infos) list.push_back(static_cast<Record*>(info));
}
