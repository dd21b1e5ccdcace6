// The enable/disable/uninstall pass: settles every pending action of the installed set
// together, so that requirements and conflicts stay consistent, and stages the outcome
// (state files and package removals) into the Manifest. Also the "--cleanup" work.
#pragma once

#include <vector>

#include "staging/manifest.h"
#include "console/console.h"
#include "engine/installerState.h"
#include "records/record.h"

// Verbosity: 0 shows nothing; 1 the disabling and enabling progress lines and messages and
// the pass's warnings and error; 2 or more also the uninstalling ones.

// Settles the pending actions and carries them out: state files and removals are staged in
// manifest, uninstalled records leave state.installed and are destroyed. True when at
// least one record was disabled, uninstalled or enabled. When no record would stay enabled,
// every action is cleared, nothing is staged, and the error is shown (verbosity 1 or more).
bool applyScheduledActions(InstallerState& state, Console& console, Manifest& manifest, int verbosity);

// The deciding part of applyScheduledActions alone: changes only the records' actions.
// False when the all-packages guard refused (every action is then 0).
bool settleScheduledActions(InstallerState& state, Console& console, int verbosity);

// Enables each record of list in list order: removes its "disabled" file, writes "enabled"
// for a user choice, clears disabled and action.
void enableRecords(InstallerState& state, Console& console, Manifest& manifest,
                   const std::vector<PackageRecord*>& list, int verbosity);

// The "--cleanup" work: carries out what is pending, then uninstalls every package that is
// not made for a system of 3.22 or later (its "system" dependency says so), except the base
// packages and bundle containers. The caller commits the Manifest.
bool cleanupObsolete(InstallerState& state, Console& console, Manifest& manifest);

// The dependency walk: keeps (and enables) what the installed record needs, withdrawing
// uninstall and disable requests of its providers with a warning.
void keepRequirements(InstallerState& state, Console& console, PackageRecord& record, int verbosity);
// provider is needed by dependent: its uninstall or disable request is withdrawn, or it is
// scheduled for enabling when disabled; then its own requirements are kept.
void keepProvider(InstallerState& state, Console& console, PackageRecord& provider, const PackageRecord& dependent,
                  int verbosity);
