// Test helper: small random installed sets, dense in dependencies, provides, conflicts and
// bundles, for checking the indexed pass against a plain walk. The same seed gives the same set.
#pragma once

#include <random>

#include "tests/support/testRecords.h"

namespace enginetest {

// The first six are the plain package names that plainName draws from; the last two serve only as
// bundle names, for container records and for a record's bundle reference.
inline const char* const randomNames[] = {"a", "b", "c", "d", "e", "f", "B1", "B2"};

inline void fillRandomInstalled(InstallerState& state, std::mt19937& random, size_t maxRecords = 10) {
  // Every draw goes through pick on the one shared generator, so adding, removing or reordering a
  // draw changes every set a given seed produces.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto chance = [&](unsigned percent) { return pick(100) < percent; };
  auto plainName = [&] { return std::string(randomNames[pick(6)]); };
  // Half the time 0, otherwise the value v gives for a first argument from 1 to 3.
  auto bound = [&] { return chance(50) ? 0u : v(1 + static_cast<unsigned>(pick(3)), 0); };

  // The count runs from 1 to maxRecords, so every set holds at least one record.
  size_t count = 1 + pick(maxRecords);
  for (size_t i = 0; i < count; ++i) {
    bool container = chance(15);
    std::string name = container ? std::string(randomNames[6 + pick(2)]) : plainName();
    PackageRecord& r = install(state, name, v(1 + static_cast<unsigned>(pick(3)), 0), 100 + static_cast<uint32_t>(pick(3)));
    // About 3 records in 100 get an all-ones version and build time, an extreme value for the pass
    // to handle.
    if (chance(3)) r.version = r.buildTime = 0xFFFFFFFFu;
    if (container) {
      // A container has no file list and 0 to 2 members, each copying the container's version and
      // build time.
      r.noFileList = true;
      size_t members = pick(3);
      for (size_t m = 0; m < members; ++m) {
        auto member = std::make_shared<PackageInfo>(plainName());
        member->version = r.version;
        member->buildTime = r.buildTime;
        if (chance(30)) member->conflicts.push_back(ref(plainName()));
        // The last argument of a provide is drawn from -1, 0 or 1.
        if (chance(30)) member->provides.push_back(ref(plainName(), 0, 0, static_cast<int32_t>(pick(3)) - 1));
        if (chance(30)) member->deps.push_back(ref(plainName()));
        r.members.push_back(member);
      }
    } else if (chance(35)) {
      r.bundle = ref(randomNames[6 + pick(2)]);
    }
    size_t deps = pick(3);
    for (size_t d = 0; d < deps; ++d) r.deps.push_back(ref(plainName(), bound(), chance(80) ? 0u : bound()));
    if (chance(30)) r.provides.push_back(ref(plainName(), bound(), bound(), static_cast<int32_t>(pick(3)) - 1));
    if (chance(25)) r.conflicts.push_back(ref(plainName(), bound()));
    r.disabled = chance(40);
    r.userChoice = chance(30);
    // Half keep actionNone; the rest get the ScheduledAction cast from 1, 2 or 3.
    r.action = chance(50) ? actionNone : static_cast<ScheduledAction>(1 + pick(3));
  }
}

}  // namespace enginetest
