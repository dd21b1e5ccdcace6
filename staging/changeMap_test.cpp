// The compact map of changes against std::map, the container it stands for: random puts,
// replacements, erasures and lookups, with ordered walks (also ones that erase as they go)
// between them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "staging/changeMap.h"
#include "staging/manifest.h"
#include "tests/support/testManifest.h"

namespace {

struct Random {
  uint64_t state;
  uint64_t below(uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  }
};

// Targets that share prefixes and differ at every depth, and sources that share some of the
// target's start (a temporary file beside it), none of it, or all of it.
std::string targetOf(Random& rng) {
  static const char* const dirs[] = {"/flash/bin/", "/flash/bin", "/flash/bin-x/", "/flash/lib/d1/", "/flash/", "/"};
  return std::string(dirs[rng.below(6)]) + std::string(rng.below(3), 'a' + static_cast<char>(rng.below(3)));
}

Change changeFor(Random& rng, const std::string& target) {
  switch (rng.below(4)) {
    case 0: return {ChangeKind::remove, ""};
    case 1: return {ChangeKind::link, "../" + std::string(rng.below(300), 'l')};
    case 2: {
      // Staged files' temporary names (kept packed) and names that only look like one.
      static const char* const names[] = {"tmpXyZ",    "tmpAb3dE9", "tmpAAAAAA", "tmp999999",
                                          "tmpAb3dE9x", "tmpAb3-E9", "tmqAb3dE9", "tmpzZ0aA9"};
      return {ChangeKind::stagedMove, target.substr(0, rng.below(target.size() + 1)) + names[rng.below(8)]};
    }
    default: return {ChangeKind::move, target};
  }
}

void expectSame(const ChangeMap& map, const std::map<std::string, Change>& oracle) {
  EXPECT_EQ(map.size(), oracle.size());
  EXPECT_TRUE(map == oracle);
  auto expected = oracle.begin();
  for (const auto& [target, change] : map) {
    ASSERT_NE(expected, oracle.end());
    EXPECT_EQ(target, expected->first);
    EXPECT_EQ(change, expected->second) << target;
    ++expected;
  }
}

TEST(ChangeMapTest, BehavesAsAnOrderedMapOfItsTargets) {
  Random rng{0x9e3779b97f4a7c15ull};
  ChangeMap map;
  std::map<std::string, Change> oracle;
  for (int step = 0; step < 20000; ++step) {
    const std::string target = targetOf(rng);
    const uint64_t op = rng.below(100);
    if (op < 40) {
      Change change = changeFor(rng, target);
      EXPECT_EQ(map.try_emplace(target, change).second, oracle.try_emplace(target, change).second);
    } else if (op < 60) {
      Change change = changeFor(rng, target);
      map.insert_or_assign(target, change);
      oracle.insert_or_assign(target, change);
    } else if (op < 75) {
      EXPECT_EQ(map.erase(target), oracle.erase(target));
    } else if (op < 80) {
      ChangeMap::Node node = map.extract(target);
      auto it = oracle.find(target);
      ASSERT_EQ(static_cast<bool>(node), it != oracle.end());
      if (node) {
        EXPECT_EQ(node.mapped(), it->second);
      }
      if (it != oracle.end()) oracle.erase(it);
    } else if (op < 90) {
      auto it = map.find(target);
      auto expected = oracle.find(target);
      ASSERT_EQ(it == map.end(), expected == oracle.end()) << target;
      if (it == map.end()) continue;
      EXPECT_EQ(it->second, expected->second);
      // An iterator from a lookup walks on in order too.
      ++it;
      ++expected;
      ASSERT_EQ(it == map.end(), expected == oracle.end());
      if (it != map.end()) {
        EXPECT_EQ(it->first, expected->first);
      }
    } else if (op < 95) {
      // What a package's removal does: withdraws every change under a directory as it walks.
      const std::string dir = targetOf(rng);
      for (auto it = map.lower_bound(dir); it != map.end() && it->first.compare(0, dir.size(), dir) == 0;) {
        std::string erased = (it++)->first;
        map.erase(erased);
        oracle.erase(erased);
      }
    } else if (op < 99) {
      expectSame(map, oracle);
    } else {
      map.clear();
      oracle.clear();
    }
    ASSERT_EQ(map.size(), oracle.size()) << "step " << step;
  }
  expectSame(map, oracle);
}

TEST(ChangeMapTest, HoldsManyChangesAndLongPaths) {
  ChangeMap map;
  std::map<std::string, Change> oracle;
  const std::string longDir = "/flash/" + std::string(70000, 'd') + "/";
  for (int i = 0; i < 50000; ++i) {
    std::string target = (i % 1000 == 0 ? longDir : std::string("/flash/lib/d") + std::to_string(i % 97) + "/") +
                         "f" + std::to_string(i * 7919 % 50000);
    Change change{ChangeKind::stagedMove, "/flash/lib/tmp" + std::to_string(i)};
    map.try_emplace(target, change);
    oracle.try_emplace(target, change);
  }
  expectSame(map, oracle);
  EXPECT_EQ(map.at(longDir + "f0"), oracle.at(longDir + "f0"));
}

}  // namespace
