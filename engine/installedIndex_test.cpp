/*
 * Checks InstalledIndex against plain walks over 300 random installed sets. find and
 * collectSatisfiers must return the same records, in the same order, as the walking functions.
 * conflictCandidates must list every record related to another by conflictsWith in either
 * direction.
 */
#include "engine/installedIndex.h"

#include <gtest/gtest.h>

#include <random>

#include "records/relations.h"
#include "engine/admission.h"
#include "tests/support/randomInstalled.h"

namespace {

using namespace enginetest;

// The index must answer exactly what a walk over the installed set answers.
TEST(InstalledIndexTest, AgreesWithWalkingTheInstalledSet) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    InstallerState state;
    std::mt19937 random(seed);
    fillRandomInstalled(state, random);
    InstalledIndex index(state);

    for (const char* name : randomNames) {
      EXPECT_EQ(index.find(name), findInstalledRecord(state.installed, name));
      // Each name is asked with minimum 0 and with v(2, 0), and with and without disabled records,
      // so filtering on version and on the disabled flag is compared as well.
      for (PackedVersion minVersion : {0u, v(2, 0)}) {
        for (bool includeDisabled : {false, true}) {
          std::vector<PackageRecord*> fromIndex, fromWalk;
          index.collectSatisfiers(ref(name, minVersion), fromIndex, includeDisabled);
          collectSatisfiers(state, ref(name, minVersion), fromWalk, includeDisabled);
          EXPECT_EQ(fromIndex, fromWalk) << name;
        }
      }
    }

    std::vector<size_t> candidates;
    for (size_t a = 0; a < state.installed.size(); ++a) {
      index.conflictCandidates(*state.installed[a], candidates);
      for (size_t b = 0; b < state.installed.size(); ++b) {
        bool related = conflictsWith(*state.installed[a], *state.installed[b]) ||
                       conflictsWith(*state.installed[b], *state.installed[a]);
        bool listed = std::binary_search(candidates.begin(), candidates.end(), b);
        // Only related pairs are checked, because the candidates may be a superset: a b that is
        // listed but unrelated is no failure.
        if (related) {
          EXPECT_TRUE(listed) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
