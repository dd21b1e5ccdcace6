// Name indexes over the installed set, so that the scheduled-action pass looks records up
// by name instead of walking every installed record for every dependency and every pair.
// Every lookup answers exactly what the corresponding walk over `installed` would, in the
// same (installed) order.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/installerState.h"
#include "records/record.h"

class InstalledIndex {
 public:
  // Indexes state.installed as it is now. The index borrows the records and their names:
  // it is valid while no record joins or leaves `installed` (actions and the disabled
  // flag may change; lookups read them at call time).
  explicit InstalledIndex(const InstallerState& state);
  InstalledIndex(const InstalledIndex&) = delete;
  InstalledIndex& operator=(const InstalledIndex&) = delete;

  const std::vector<PackageRecord*>& records() const { return order; }
  // The record's position in `installed`, or nothing for a record that is not installed.
  std::optional<size_t> positionOf(const PackageRecord& record) const;

  // The first installed record of that name, or null (as findInstalledRecord).
  PackageRecord* find(std::string_view name) const;
  // As collectSatisfiers over the installed set.
  void collectSatisfiers(const PackageRef& ref, std::vector<PackageRecord*>& out, bool includeDisabled) const;
  // Records whose bundle name is name, in installed order.
  const std::vector<size_t>& bundledIn(std::string_view name) const;
  // Positions, ascending, of every record b (b may be record itself) for which
  // conflictsWith(record, b) or conflictsWith(b, record) can hold; a superset of the pairs
  // that do. Relies on conflictsWith only ever matching names that each side names.
  void conflictCandidates(const PackageRecord& record, std::vector<size_t>& out) const;

 private:
  using NameMap = std::unordered_map<std::string_view, std::vector<size_t>>;

  static const std::vector<size_t>& lookup(const NameMap& map, std::string_view name);

  std::vector<PackageRecord*> order;
  std::unordered_map<const PackageRecord*, size_t> positions;
  NameMap byName;     // record name
  NameMap byProvide;  // names of provides entries
  NameMap byBundle;   // bundle name
  // Names a record answers to in a conflict (its name, provides, members' too) and names it
  // asks about (its name, conflicts, provides, members' too).
  NameMap byKey;
  NameMap byQuery;
};
