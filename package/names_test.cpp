/*
 * Tests the name checks in two ways. The first test is a table: each case says whether a string
 * passes as a package name and as a relation name, so the rows show which strings pass the byte
 * rules but fail the added '/', leading '.' and "image" rules. The second test puts one bad name
 * into each list in turn, and then a bad package name, to show that hasValidNames checks all of
 * them.
 */
#include "package/names.h"

#include <gtest/gtest.h>

namespace package {
namespace {

TEST(NamesTest, PackageAndRelationNames) {
  struct Case {
    std::string name;
    bool asPackage, asRelation;
  } cases[] = {
      {"routing", true, true},       {"wifi-qcom-ac", true, true}, {"caf\xc3\xa9", true, true},
      {"", false, false},            {".", false, true},           {"..", false, true},
      {"../../sbin", false, true},   {"a/b", false, true},         {"a b", false, false},
      {"a\nb", false, false},        {"\x7f", false, false},       {"tab\t", false, false},
      {std::string("a\0b", 3), false, false}, {"...", false, true},
      {".hidden", false, true},      {"image", false, true},       {"images", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidPackageName(c.name), c.asPackage);
    EXPECT_EQ(isValidRelationName(c.name), c.asRelation);
  }
}

TEST(NamesTest, EveryListNameOfAPackageIsChecked) {
  PackageInfo info("good");
  info.deps.push_back({"dep"});
  info.provides.push_back({"../x"});  // relation names may hold a slash
  EXPECT_TRUE(hasValidNames(info));
  for (auto list : {&PackageInfo::deps, &PackageInfo::provides, &PackageInfo::conflicts}) {
    // Each round starts from a fresh copy of the valid info, so only one list holds the name with
    // a space, and a failure can only come from that list.
    PackageInfo bad = info;
    (bad.*list).push_back({"two words"});
    EXPECT_FALSE(hasValidNames(bad));
  }
  info.name = "..";
  EXPECT_FALSE(hasValidNames(info));
}

}  // namespace
}  // namespace package
