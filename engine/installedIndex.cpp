// Name indexes over the installed set.
#include "engine/installedIndex.h"

#include <algorithm>

#include "records/relations.h"

namespace {

// Names that conflictsWith(x, record) can match on record's side: its name, its provides,
// and the same of its members.
void addKeyNames(const PackageInfo& info, std::vector<std::string_view>& out) {
  out.push_back(info.name);
  for (const PackageRef& p : info.provides) out.push_back(p.name);
  for (const auto& m : info.members) addKeyNames(*m, out);
}

// Names that conflictsWith(record, x) can look for on x's side: its name, its conflicts,
// its provides, and the same of its members.
void addQueryNames(const PackageInfo& info, std::vector<std::string_view>& out) {
  out.push_back(info.name);
  for (const PackageRef& c : info.conflicts) out.push_back(c.name);
  for (const PackageRef& p : info.provides) out.push_back(p.name);
  for (const auto& m : info.members) addQueryNames(*m, out);
}

void sortUnique(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Appends the union of two ascending position lists, ascending and without repeats.
void mergeAscending(const std::vector<size_t>& a, const std::vector<size_t>& b, std::vector<size_t>& out) {
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

InstalledIndex::InstalledIndex(const InstallerState& state) {
  order.reserve(state.installed.size());
  std::vector<std::string_view> names;
  for (size_t i = 0; i < state.installed.size(); ++i) {
    PackageRecord* r = state.installed[i].get();
    order.push_back(r);
    positions.emplace(r, i);
    byName[r->name].push_back(i);
    byBundle[r->bundle.name].push_back(i);

    names.clear();
    for (const PackageRef& p : r->provides) names.push_back(p.name);
    sortUnique(names);
    for (std::string_view n : names) byProvide[n].push_back(i);

    names.clear();
    addKeyNames(*r, names);
    sortUnique(names);
    for (std::string_view n : names) byKey[n].push_back(i);

    names.clear();
    addQueryNames(*r, names);
    sortUnique(names);
    for (std::string_view n : names) byQuery[n].push_back(i);
  }
}

const std::vector<size_t>& InstalledIndex::lookup(const NameMap& map, std::string_view name) {
  static const std::vector<size_t> none;
  auto it = map.find(name);
  return it == map.end() ? none : it->second;
}

std::optional<size_t> InstalledIndex::positionOf(const PackageRecord& record) const {
  auto it = positions.find(&record);
  if (it == positions.end()) return std::nullopt;
  return it->second;
}

PackageRecord* InstalledIndex::find(std::string_view name) const {
  const std::vector<size_t>& found = lookup(byName, name);
  return found.empty() ? nullptr : order[found.front()];
}

void InstalledIndex::collectSatisfiers(const PackageRef& ref, std::vector<PackageRecord*>& out,
                                       bool includeDisabled) const {
  // Only a record of that name can satisfy ref, and only one providing that name can provide for it.
  std::vector<size_t> positionsFound;
  mergeAscending(lookup(byName, ref.name), lookup(byProvide, ref.name), positionsFound);
  for (size_t i : positionsFound) {
    PackageRecord* r = order[i];
    if (hasNoVersion(*r)) continue;
    if (!satisfies(*r, ref) && !providesFor(*r, ref)) continue;
    if (includeDisabled || !r->disabled) out.push_back(r);
  }
}

const std::vector<size_t>& InstalledIndex::bundledIn(std::string_view name) const { return lookup(byBundle, name); }

void InstalledIndex::conflictCandidates(const PackageRecord& record, std::vector<size_t>& out) const {
  // conflictsWith(a, b) matches a name that a asks about against a name that b answers to.
  std::vector<std::string_view> names;
  out.clear();
  addQueryNames(record, names);
  sortUnique(names);
  for (std::string_view n : names) {
    const std::vector<size_t>& found = lookup(byKey, n);
    out.insert(out.end(), found.begin(), found.end());
  }
  names.clear();
  addKeyNames(record, names);
  sortUnique(names);
  for (std::string_view n : names) {
    const std::vector<size_t>& found = lookup(byQuery, n);
    out.insert(out.end(), found.begin(), found.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}
