/*
 * Exercises the package relations and text forms on small hand-built records. The helpers build
 * packed versions, refs with open bounds and records that default to version 7.1 final and build
 * time 100, so each case changes only what it tests. Table rows run under SCOPED_TRACE with their
 * name so a failing row is identified. Bundles are built by pushing shared PackageInfo members
 * onto a record.
 */
#include "records/relations.h"

#include <gtest/gtest.h>

namespace {

// Major in the top byte, then minor, then the kind character's code, then the number in the low
// byte: v(7, 15, 'f', 3) is 0x070F6603.
constexpr PackedVersion v(unsigned major, unsigned minor, char kind, unsigned number) {
  return (major << 24) | (minor << 16) | (static_cast<unsigned>(kind) << 8) | number;
}

PackageRef ref(std::string name, PackedVersion minVersion = 0, PackedVersion maxVersion = 0, int32_t tag = 0) {
  return PackageRef{std::move(name), minVersion, maxVersion, tag};
}

PackageRecord record(std::string name, PackedVersion version = v(7, 1, 'f', 0), uint32_t buildTime = 100) {
  PackageRecord r(std::move(name));
  r.version = version;
  r.buildTime = buildTime;
  return r;
}

// Kind 'f' with number 0 drops the number; 'b', 'c' and 'a' print as beta, rc and alpha; 'g'
// matches none of them, so its number follows the minor directly.
TEST(VersionTextTest, FormatsEveryKind) {
  struct Case {
    PackedVersion version;
    const char* text;
  } cases[] = {
      {v(7, 15, 'f', 3), "7.15.3"},   {v(7, 15, 'f', 0), "7.15"},     {v(7, 16, 'b', 2), "7.16beta2"},
      {v(7, 16, 'c', 0), "7.16rc"},   {v(7, 16, 'a', 0), "7.16alpha"}, {v(7, 16, 'g', 3), "7.163"},
      {0xFFFFFFFFu, "255.255255"},    {0, "0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(versionText(c.version), c.text) << std::hex << c.version;
}

TEST(TextFormsTest, RefAndDisplayName) {
  EXPECT_EQ(refText(ref("dhcp")), "dhcp");
  EXPECT_EQ(refText(ref("dhcp", v(7, 1, 'f', 2))), "dhcp-7.1.2");
  PackageRecord member = record("dhcp", v(7, 1, 'f', 2));
  EXPECT_EQ(displayName(member), "dhcp-7.1.2");
  // The bundle's upper bound does not show in the name.
  member.bundle = ref("system", v(7, 2, 'b', 1), v(7, 2, 'b', 1));
  EXPECT_EQ(displayName(member), "system-7.2beta1");
}

TEST(RelationsTest, SatisfiesAndProvidesForRanges) {
  PackageRecord r = record("ppp", v(7, 1, 'f', 0));
  EXPECT_TRUE(satisfies(r, ref("ppp")));
  EXPECT_TRUE(satisfies(r, ref("ppp", v(7, 0, 'f', 0))));
  EXPECT_TRUE(satisfies(r, ref("ppp", v(7, 1, 'f', 0), v(7, 1, 'f', 0))));
  EXPECT_FALSE(satisfies(r, ref("ppp", v(7, 1, 'f', 1))));
  // An upper bound of 7.0 excludes the record's 7.1.
  EXPECT_FALSE(satisfies(r, ref("ppp", 0, v(7, 0, 'f', 0))));
  // Names compare byte for byte, so case matters.
  EXPECT_FALSE(satisfies(r, ref("PPP")));

  r.provides = {ref("wireless", v(7, 0, 'f', 0), v(7, 2, 'f', 0)), ref("any")};
  // "any" is provided with no bounds, so it overlaps any range.
  EXPECT_TRUE(providesFor(r, ref("any", v(9, 0, 'f', 0), v(9, 9, 'f', 0))));  // both bounds open
  EXPECT_TRUE(providesFor(r, ref("wireless", v(7, 1, 'f', 0))));
  // The ref asks for at least 7.3 while the entry ends at 7.2.
  EXPECT_FALSE(providesFor(r, ref("wireless", v(7, 3, 'f', 0))));
  // The ref's upper bound 6.0 lies below the entry's lower bound 7.0.
  EXPECT_FALSE(providesFor(r, ref("wireless", 0, v(6, 0, 'f', 0))));
  // Ranges that meet at 7.0 still overlap.
  EXPECT_TRUE(providesFor(r, ref("wireless", 0, v(7, 0, 'f', 0))));
}

TEST(RelationsTest, CompareRecordsByVersionThenBuildTimeAndThroughMembers) {
  // Version decides before build time, so 5 with build 1 beats 4 with build 9.
  EXPECT_EQ(compareRecords(record("a", 5, 1), record("a", 4, 9)), 1);
  EXPECT_EQ(compareRecords(record("a", 4, 9), record("a", 5, 1)), -1);
  EXPECT_EQ(compareRecords(record("a", 5, 2), record("a", 5, 1)), 1);
  EXPECT_EQ(compareRecords(record("a", 5, 1), record("a", 5, 1)), 0);
  // Different names and no members leave the records unrelated.
  EXPECT_EQ(compareRecords(record("a"), record("b")), 0);

  PackageRecord bundle = record("system", 9, 9);
  bundle.members.push_back(std::make_shared<PackageInfo>(record("ppp", 5, 1)));
  // The bundle's ppp member at 5 is compared, not the bundle's own 9.
  EXPECT_EQ(compareRecords(bundle, record("ppp", 4, 1)), 1);   // member newer
  EXPECT_EQ(compareRecords(record("ppp", 4, 1), bundle), -1);  // seen from the loose side
  // Loose ppp 6 against the member's 5, read from the loose side.
  EXPECT_EQ(compareRecords(record("ppp", 6, 1), bundle), 1);
}

TEST(RelationsTest, ConflictsWithReadsTagsAsymmetrically) {
  struct Case {
    const char* name;
    std::vector<PackageRef> aConflicts, aProvides, bProvides;
    bool expected;
  } cases[] = {
      {"conflicts list names b", {ref("b")}, {}, {}, true},
      {"conflicts list outside b's range", {ref("b", v(8, 0, 'f', 0))}, {}, {}, false},
      {"b provides a with negative tag", {}, {}, {ref("a", 0, 0, -1)}, true},
      {"b provides a with tag 0 stops before a's conflicts", {ref("cap")}, {}, {ref("a", 0, 0, 0), ref("cap")}, false},
      {"a provides b's name, tag 0", {}, {ref("b", 0, 0, 0)}, {}, true},
      {"a provides b's name, negative tag", {}, {ref("b", 0, 0, -1)}, {}, false},
      {"same capability, higher tag wins", {}, {ref("cap", 0, 0, 2)}, {ref("cap", 0, 0, 1)}, true},
      {"same capability, equal tags", {}, {ref("cap", 0, 0, 1)}, {ref("cap", 0, 0, 1)}, false},
      {"conflict through b's provides", {ref("cap")}, {}, {ref("cap", 0, 0, 5)}, true},
      {"nothing in common", {ref("x")}, {ref("y")}, {ref("z")}, false},
  };
  // In the fourth row b's entry for a has tag 0, so false is returned before a's conflict with
  // cap, which b also provides, is reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh records for each row, both at the default version so no range check fails on it.
    PackageRecord a = record("a"), b = record("b");
    a.conflicts = c.aConflicts;
    a.provides = c.aProvides;
    b.provides = c.bProvides;
    EXPECT_EQ(conflictsWith(a, b), c.expected);
  }
}

TEST(RelationsTest, NoVersionRecordsAndMembersInConflicts) {
  PackageRecord a = record("a"), b = record("b");
  a.conflicts = {ref("b")};
  EXPECT_TRUE(conflictsWith(a, b));
  // Both fields all-ones makes hasNoVersion true, which clears the conflict in either argument
  // order.
  b.version = b.buildTime = 0xFFFFFFFFu;
  EXPECT_FALSE(conflictsWith(a, b));
  EXPECT_FALSE(conflictsWith(b, a));

  PackageRecord bundle = record("sys");
  bundle.members.push_back(std::make_shared<PackageInfo>(record("a")));
  EXPECT_TRUE(conflictsWith(record("a"), bundle));  // the bundle holds a member of a's name
  PackageRecord plain = record("c");
  plain.conflicts = {ref("x")};
  auto member = std::make_shared<PackageInfo>(record("m"));
  member->conflicts = {ref("c")};
  PackageRecord holder = record("holder");
  holder.members.push_back(member);
  // Member m conflicts with c, found only while holder is on the left.
  EXPECT_TRUE(conflictsWith(holder, record("c")));
  EXPECT_FALSE(conflictsWith(record("c"), holder));
}

TEST(RelationsTest, DependsOnThroughMembers) {
  PackageRecord app = record("app");
  app.deps = {ref("lib", v(7, 0, 'f', 0))};
  EXPECT_TRUE(dependsOn(app, record("lib", v(7, 1, 'f', 0))));
  EXPECT_FALSE(dependsOn(app, record("lib", v(6, 1, 'f', 0))));
  PackageRecord bundle = record("system");
  bundle.members.push_back(std::make_shared<PackageInfo>(record("lib", v(7, 1, 'f', 0))));
  // Found through the bundle's lib member.
  EXPECT_TRUE(dependsOn(app, bundle));
  PackageRecord outer = record("outer");
  outer.members.push_back(std::make_shared<PackageInfo>(app));
  // Found through outer's member, a copy of app.
  EXPECT_TRUE(dependsOn(outer, record("lib", v(7, 1, 'f', 0))));
}

TEST(RelationsTest, GroupAction) {
  auto make = [](bool disabled, ScheduledAction action) {
    auto r = std::make_unique<PackageRecord>("x");
    r->disabled = disabled;
    r->action = action;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<bool, ScheduledAction>> group;
    ScheduledAction expected;
  } cases[] = {
      {"empty group", {}, actionUninstall},
      {"all uninstalled", {{false, actionUninstall}, {true, actionUninstall}}, actionDisable},
      {"enabled, uninstalling", {{false, actionUninstall}}, actionUninstall},
      {"one stays enabled", {{false, actionUninstall}, {false, actionNone}}, actionNone},
      {"disabled being enabled", {{true, actionEnable}}, actionNone},
      {"enabled being disabled", {{false, actionDisable}}, actionDisable},
      {"enabled being enabled", {{false, actionEnable}}, actionUninstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // owned keeps the records alive so the raw pointers in group stay valid for the call.
    std::vector<std::unique_ptr<PackageRecord>> owned;
    std::vector<PackageRecord*> group;
    for (auto [disabled, action] : c.group) {
      owned.push_back(make(disabled, action));
      group.push_back(owned.back().get());
    }
    // "all uninstalled" gives actionDisable because its disabled record marks the group; "enabled
    // being enabled" neither keeps nor marks, so it falls to actionUninstall.
    EXPECT_EQ(groupAction(group), c.expected);
  }
}

TEST(RelationsTest, FindInstalledAndFindConflicting) {
  InstalledPackages installed;
  installed.push_back(std::make_unique<PackageRecord>(record("a", 1)));
  installed.push_back(std::make_unique<PackageRecord>(record("b")));
  installed.push_back(std::make_unique<PackageRecord>(record("a", 2)));
  // Two records share the name a; the first index is returned.
  EXPECT_EQ(findInstalled(installed, "a"), 0);
  EXPECT_EQ(findInstalled(installed, "b"), 1);
  EXPECT_EQ(findInstalled(installed, "c"), -1);
  EXPECT_EQ(findInstalledRecord(installed, "a")->version, 1u);

  installed[1]->conflicts = {ref("new")};
  EXPECT_EQ(findConflicting(installed, record("new")), installed[1].get());
  installed[1]->disabled = true;
  // A disabled installed record is skipped even though its conflict list names new.
  EXPECT_EQ(findConflicting(installed, record("new")), nullptr);
}

}  // namespace
