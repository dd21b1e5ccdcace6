// The compact set of paths against std::set: inserts in and out of order, duplicates, lookups.
#include "records/pathSet.h"
#include "tests/support/testPathSet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(PathSetTest, ReadsAsASortedSetOfItsPaths) {
  PathSet paths;
  std::set<std::string> oracle;
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(paths.begin(), paths.end());
  uint64_t state = 0x853c49e6748fea9bull;
  for (int i = 0; i < 30000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Runs in order (as a database file list reads) and out of it, with repeats, an empty
    // path, and paths longer than a block of the arena.
    std::string path = i % 5000 == 1 ? std::string(70000 + i, 'x')
                       : i < 10000   ? "/flash/a/" + std::to_string(100000 + i / 2)
                                     : "/flash/" + std::to_string(state % 4000) + (state % 7 == 0 ? "" : "/f");
    if (i == 20000) path.clear();
    paths.insert(path);
    oracle.insert(path);
    if (i % 997 == 0) {
      EXPECT_EQ(paths.size(), oracle.size());
      EXPECT_TRUE(paths.contains(path));
      EXPECT_FALSE(paths.contains(path + "-"));
    }
  }
  EXPECT_TRUE(paths == oracle);
  EXPECT_EQ(paths.size(), oracle.size());
  auto expected = oracle.begin();
  for (const std::string& path : paths) EXPECT_EQ(path, *expected++);

  PathSet copy = paths;
  EXPECT_TRUE(copy == paths);
  copy.insert("/flash/0/g");
  EXPECT_FALSE(copy == paths);
  paths.clear();
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(paths.count("/flash/a/100000"), 0u);
  paths = {"/b", "/a", "/b"};
  EXPECT_TRUE(paths == (std::set<std::string>{"/a", "/b"}));
}

}  // namespace
