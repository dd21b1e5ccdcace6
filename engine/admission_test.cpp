/*
 * Table-driven tests of the admission rules. admitPackage is checked against a built installed set
 * for its bits and its one printed message, and collectSatisfiers for which records it returns and
 * in what order. selectCandidates is checked for its filtering and ordering, with and without a
 * downgrade floor or flagged state, and the two decide functions for how they map bits and mask to
 * an AdmissionDecision. Each case builds a fresh InstallerState and Console, so messages are
 * compared case by case.
 */
#include "engine/admission.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/testRecords.h"

namespace {

using namespace enginetest;

// One admitPackage case: installed builds the installed set, package edits the default candidate,
// mask is the accept mask, and flagged and minVersion go into state.facts.
struct AdmissionCase {
  const char* name;
  std::function<void(InstallerState&)> installed;
  std::function<void(PackageInfo&)> package;  // starts as "pkg" 2.0, build time 100, arch "powerpc"
  uint32_t mask;
  bool flagged;
  uint32_t minVersion;  // the device's minimum system version
  uint32_t expectedBits;
  // Every line the console received, so an empty list asserts silence.
  std::vector<std::string> expectedMessages;
};

// No-op builders for cases that install nothing or keep the default candidate.
void nothing(InstallerState&) {}
void plain(PackageInfo&) {}

TEST(AdmitPackageTest, RulesBitsAndTheFirstMessage) {
  // Every admission bit; used as a mask, it silences all but the flagged-state warning.
  const uint32_t all = admitNewer | admitOlder | admitRefused | admitConflicting | admitSameVersion;
  // Worked cases: with pkg 3.0 build 200 installed in flagged state, 200 > 100 sets Refused and
  // Conflicting and marks the verdict reported, so the later Older bit stays silent. With build 50
  // the flagged rule is skipped and Older speaks. For equal versions the build time decides: an
  // installed build of 99 makes pkg newer, 101 makes it older.
  AdmissionCase cases[] = {
      {"nothing installed", nothing, plain, 0, false, 0, 0, {}},
      {"newer than installed", [](InstallerState& s) { install(s, "pkg", v(1, 0)); }, plain, 0, false, 0,
       admitNewer, {}},
      {"older than installed",
       [](InstallerState& s) { install(s, "pkg", v(3, 0)); }, plain, 0, false, 0, admitOlder,
       {"WARNING: omitting package pkg-2.0: newer package pkg-3.0 is already installed"}},
      {"older tolerated: silent, later rules still speak",
       [](InstallerState& s) { install(s, "pkg", v(3, 0)); },
       [](PackageInfo& p) { p.deps = {ref("libfoo")}; }, admitOlder, false, 0, admitOlder | admitRefused,
       {"ERROR: can not install pkg-2.0: libfoo is not installed, but is required"}},
      {"same version and build", [](InstallerState& s) { install(s, "pkg", v(2, 0)); }, plain, 0, false, 0,
       admitSameVersion, {"WARNING: omitting package pkg-2.0: it is already installed"}},
      {"same version tolerated", [](InstallerState& s) { install(s, "pkg", v(2, 0)); }, plain, admitSameVersion,
       false, 0, admitSameVersion, {}},
      {"same version, later build is newer", [](InstallerState& s) { install(s, "pkg", v(2, 0), 99); }, plain, 0,
       false, 0, admitNewer, {}},
      {"same version, earlier build is older",
       [](InstallerState& s) { install(s, "pkg", v(2, 0), 101); }, plain, 0, false, 0, admitOlder,
       {"WARNING: omitting package pkg-2.0: newer package pkg-2.0 is already installed"}},
      {"flagged state refuses an older build, only its warning",
       [](InstallerState& s) { install(s, "pkg", v(3, 0), 200); }, plain, 0, true, 0,
       admitRefused | admitConflicting | admitOlder,
       {"WARNING: cannot install older pkg-2.0: router in flagged state"}},
      {"flagged-state warning is never silenced",
       [](InstallerState& s) { install(s, "pkg", v(3, 0), 200); }, plain, all, true, 0,
       admitRefused | admitConflicting | admitOlder,
       {"WARNING: cannot install older pkg-2.0: router in flagged state"}},
      {"flagged state lets a later build through",
       [](InstallerState& s) { install(s, "pkg", v(3, 0), 50); }, plain, 0, true, 0, admitOlder,
       {"WARNING: omitting package pkg-2.0: newer package pkg-3.0 is already installed"}},
      {"branding is never installed already",
       [](InstallerState& s) { install(s, "branding", v(2, 0)); }, [](PackageInfo& p) { p.name = "branding"; }, 0,
       true, 0, 0, {}},
      {"system below the minimum, even when newer",
       [](InstallerState& s) { install(s, "system", v(1, 0)); }, [](PackageInfo& p) { p.name = "system"; }, 0,
       false, 0x02016100, admitNewer | admitRefused,
       {"ERROR: omitting package system-2.0: min Orvane version is 2.1alpha"}},
      {"minimum version silenced by Refused", nothing, [](PackageInfo& p) { p.name = "system"; }, admitRefused,
       false, 0x03000000, admitRefused, {}},
      {"system at the minimum", nothing, [](PackageInfo& p) { p.name = "system"; }, 0, false,
       0x02006600, 0, {}},
      {"orvane prefix below the minimum", nothing, [](PackageInfo& p) { p.name = "orvane-wifi"; }, 0, false,
       0x03006600, admitRefused, {"ERROR: omitting package orvane-wifi-2.0: min Orvane version is 3.0"}},
      {"orvane further in the name is not checked", nothing, [](PackageInfo& p) { p.name = "my-orvane"; }, 0,
       false, 0x03006600, 0, {}},
      {"other architecture", nothing, [](PackageInfo& p) { p.arch = "mipsbe"; }, 0, false, 0, admitRefused,
       {"ERROR: can not install pkg-2.0: it is not made for powerpc, but for mipsbe"}},
      {"empty architecture fits every system", nothing, [](PackageInfo& p) { p.arch = ""; }, 0, false, 0, 0,
       {}},
      {"only the first unmet dependency is named", [](InstallerState& s) { install(s, "b"); },
       [](PackageInfo& p) { p.deps = {ref("b"), ref("c", v(2, 0)), ref("d"), ref("e")}; }, 0, false, 0,
       admitRefused, {"ERROR: can not install pkg-2.0: c-2.0 is not installed, but is required"}},
      {"dependency met only by a disabled package",
       [](InstallerState& s) { install(s, "b").disabled = true; }, [](PackageInfo& p) { p.deps = {ref("b")}; }, 0,
       false, 0, admitRefused, {"ERROR: can not install pkg-2.0: b is not installed, but is required"}},
      {"dependency met through provides",
       [](InstallerState& s) { install(s, "x").provides = {ref("b", v(1, 0), v(3, 0))}; },
       [](PackageInfo& p) { p.deps = {ref("b", v(2, 0))}; }, 0, false, 0, 0, {}},
      {"a record without version meets nothing",
       [](InstallerState& s) { install(s, "b", 0xFFFFFFFFu, 0xFFFFFFFFu); },
       [](PackageInfo& p) { p.deps = {ref("b")}; }, 0, false, 0, admitRefused,
       {"ERROR: can not install pkg-2.0: b is not installed, but is required"}},
      {"the package's own provides do not count", nothing,
       [](PackageInfo& p) {
         // The candidate's own provides do not count: collectSatisfiers searches only
         // state.installed.
         p.deps = {ref("b")};
         p.provides = {ref("b")};
       },
       0, false, 0, admitRefused, {"ERROR: can not install pkg-2.0: b is not installed, but is required"}},
      {"enabled installed package conflicts", [](InstallerState& s) { install(s, "x").conflicts = {ref("pkg")}; },
       plain, 0, false, 0, admitConflicting, {"ERROR: can not install pkg-2.0: it conflicts with x-1.0"}},
      {"conflict silenced by Conflicting",
       [](InstallerState& s) { install(s, "x").conflicts = {ref("pkg")}; }, plain, admitConflicting, false,
       0, admitConflicting, {}},
      {"disabled installed package does not conflict",
       [](InstallerState& s) {
         // A disabled installed package does not conflict, so the bits stay 0.
         PackageRecord& x = install(s, "x");
         x.conflicts = {ref("pkg")};
         x.disabled = true;
       },
       plain, 0, false, 0, 0, {}},
      {"only the first message of several",
       [](InstallerState& s) {
         // Four rules fire: Older from pkg 3.0, Refused from both the architecture and the
         // dependency, and Conflicting from x. Only Older, the first, prints; the others still set
         // their bits.
         install(s, "pkg", v(3, 0));
         install(s, "x").conflicts = {ref("pkg")};
       },
       [](PackageInfo& p) {
         p.arch = "x86";
         p.deps = {ref("nope")};
       },
       0, false, 0, admitOlder | admitRefused | admitConflicting,
       {"WARNING: omitting package pkg-2.0: newer package pkg-3.0 is already installed"}},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerState state;
    // The device is powerpc, matching the default candidate, so only cases that change arch trip
    // that rule.
    state.facts.arch = "powerpc";
    c.installed(state);
    // Default candidate pkg 2.0 with build time 100, edited by each case's package builder.
    PackageInfo p("pkg");
    p.version = v(2, 0);
    p.buildTime = 100;
    p.arch = "powerpc";
    c.package(p);
    state.facts.isFlagged = c.flagged;
    state.facts.minSystemVersion = c.minVersion;
    platform::StringSink out;
    Console console(out);
    uint32_t bits = admitPackage(state, console, p, c.mask);
    EXPECT_EQ(bits, c.expectedBits);
    EXPECT_EQ(console.messages, c.expectedMessages);
  }
}

TEST(CollectSatisfiersTest, InstalledOrderAndDisabledOnRequest) {
  InstallerState state;
  install(state, "b", v(1, 0));
  install(state, "p").provides = {ref("b")};
  install(state, "b", v(2, 0)).disabled = true;
  install(state, "c");
  std::vector<PackageRecord*> out;
  // b 1.0 and p, through its provides, satisfy ref b; the disabled b 2.0 is left out.
  collectSatisfiers(state, ref("b"), out, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], state.installed[0].get());
  EXPECT_EQ(out[1], state.installed[1].get());
  out.clear();
  // With includeDisabled and ref b 2.0, p and the disabled b 2.0 match but b 1.0 does not; results
  // keep installed order.
  collectSatisfiers(state, ref("b", v(2, 0)), out, true);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], state.installed[1].get());
  EXPECT_EQ(out[1], state.installed[2].get());
}

// Candidates are owned here; the list under test holds pointers to them.
struct Candidates {
  // unique_ptr keeps each PackageFile at a fixed address, so the pointers from list() stay valid
  // as more are added.
  std::vector<std::unique_ptr<PackageFile>> owned;

  PackageFile& add(std::string name, PackedVersion version = v(1, 0), uint32_t buildTime = 100) {
    owned.push_back(std::make_unique<PackageFile>(std::move(name)));
    owned.back()->version = version;
    owned.back()->buildTime = buildTime;
    return *owned.back();
  }
  // A bundle container with one member per name, each of the bundle's version and build time.
  PackageFile& bundle(std::string name, std::initializer_list<const char*> members, PackedVersion version = v(1, 0),
                      uint32_t buildTime = 100) {
    // noFileList marks the container as a bundle; of two equal-version rivals, it is the one kept
    // against a loose package.
    PackageFile& b = add(std::move(name), version, buildTime);
    b.noFileList = true;
    for (const char* m : members) {
      auto member = std::make_shared<PackageInfo>(m);
      // Members carry the bundle's version and build time, so a loose member of default version
      // ties with the bundle.
      member->version = version;
      member->buildTime = buildTime;
      b.members.push_back(member);
    }
    return b;
  }
  std::vector<PackageInfo*> list() const {
    std::vector<PackageInfo*> out;
    for (const auto& p : owned) out.push_back(p.get());
    return out;
  }
};

struct SelectCase {
  const char* name;
  std::function<void(Candidates&)> build;
  uint32_t floor;
  bool flagged;
  std::vector<std::string> expected;
  // Compared only when the case runs verbose.
  std::vector<std::string> expectedMessages;  // verbose
};

TEST(SelectCandidatesTest, FilterAndOrder) {
  // Equal to noDowngradeFloor, meaning no downgrade.
  const uint32_t none = 0xFFFFFFFFu;
  // Ordering: each survivor goes right after the last placed element it depends on or that
  // conflicts with it, else to the front. For y(z), z, x(y), w this gives [y], then [z, y], then
  // [z, y, x], then [w, z, y, x].
  SelectCase cases[] = {
      {"unrelated candidates come out reversed",
       [](Candidates& c) {
         // Each is inserted at the front, giving c, b, a.
         c.add("a");
         c.add("b");
         c.add("c");
       },
       none, false, {"c", "b", "a"}, {}},
      {"a dependency is placed before what needs it",
       [](Candidates& c) {
         c.add("y").deps = {ref("z")};
         c.add("z");
         c.add("x").deps = {ref("y")};
         c.add("w");
       },
       none, false, {"w", "z", "y", "x"}, {}},
      {"a dependency through provides counts",
       [](Candidates& c) {
         // lib provides api, which app needs, so app is placed after lib.
         c.add("lib").provides = {ref("api")};
         c.add("app").deps = {ref("api")};
       },
       none, false, {"lib", "app"}, {}},
      {"a package goes after one that conflicts with it",
       [](Candidates& c) {
         // old conflicts with new, so new is placed right after old.
         c.add("old").conflicts = {ref("new")};
         c.add("new");
       },
       none, false, {"old", "new"}, {}},
      {"the newest of one name wins",
       [](Candidates& c) {
         // a-1.0 and a-2.0 each lose to a-3.0 and print in list order, while a-3.0 loses to none.
         c.add("a", v(1, 0));
         c.add("a", v(3, 0));
         c.add("a", v(2, 0));
       },
       none, false, {"a"}, {"WARNING: omitting package a-1.0: newer package is already provided",
                             "WARNING: omitting package a-2.0: newer package is already provided"}},
      {"two equal loose packages drop each other silently",
       [](Candidates& c) {
         // The two loose a tie and drop each other; this drop prints nothing even when verbose.
         c.add("a");
         c.add("a");
         c.add("b");
       },
       none, false, {"b"}, {}},
      {"a bundle beats its loose member of equal version, bundle first",
       [](Candidates& c) {
         // Against sys, the loose dhcp loses the tie; against dhcp, sys is kept by the
         // bundle-over-loose exception. The list order does not matter.
         c.bundle("sys", {"dhcp", "ppp"});
         c.add("dhcp");
       },
       none, false, {"sys"}, {}},
      {"a bundle beats its loose member of equal version, member first",
       [](Candidates& c) {
         c.add("dhcp");
         c.bundle("sys", {"dhcp", "ppp"});
       },
       none, false, {"sys"}, {}},
      {"a newer loose member beats the bundle",
       [](Candidates& c) {
         c.bundle("sys", {"dhcp", "ppp"});
         // dhcp 1.1 beats the 1.0 bundle, which prints; against the bundle, dhcp finds nothing
         // newer.
         c.add("dhcp", v(1, 1));
       },
       none, false, {"dhcp"}, {"WARNING: omitting package sys-1.0: newer package is already provided"}},
      {"two equal bundles drop each other",
       [](Candidates& c) {
         // Both have noFileList, so the exception does not apply and they drop each other.
         c.bundle("sys", {"dhcp"});
         c.bundle("sys", {"dhcp"});
       },
       none, false, {}, {}},
      {"flagged state keeps only the latest build time, across names",
       [](Candidates& c) {
         // In flagged state, a later build time beats any name: a loses to b despite 9.0. b and c
         // tie at 200 under different names, so both stay and come out reversed.
         c.add("a", v(9, 0), 100);
         c.add("b", v(1, 0), 200);
         c.add("c", v(1, 0), 200);
       },
       none, true, {"c", "b"}, {"WARNING: ommiting older package a-9.0: router in flagged state"}},
      {"downgrade keeps the oldest above the floor",
       [](Candidates& c) {
         // With floor 2.0, the comparison is reversed: a-3.0 loses to a-2.5. a-1.0 is below the
         // floor, dropped as not allowed, and skipped as a rival, so a-2.5 survives. Messages
         // follow list order.
         c.add("a", v(3, 0));
         c.add("a", v(2, 5));
         c.add("a", v(1, 0));
       },
       v(2, 0), false, {"a"},
       {"WARNING: omitting package a-3.0: older package is already provided",
        "WARNING: ommitting package a-1.0: not allowed"}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs verbose and quiet; the result must not depend on verbose.
    for (bool verbose : {true, false}) {
      InstallerState state;
      Candidates candidates;
      c.build(candidates);
      std::vector<PackageInfo*> list = candidates.list();
      state.facts.isFlagged = c.flagged;
      platform::StringSink out;
      Console console(out);
      selectCandidates(state, console, list, c.floor, verbose);
      EXPECT_EQ(names(list), c.expected);
      if (verbose) {
        EXPECT_EQ(console.messages, c.expectedMessages);
      } else {
        // Only the floor's message is printed whatever verbose says.
        for (const std::string& m : console.messages) EXPECT_NE(m.find("not allowed"), std::string::npos) << m;
      }
    }
  }
}

TEST(SelectCandidatesTest, DowngradeDropsBelowTheFloorEvenWhenNotVerbose) {
  InstallerState state;
  Candidates candidates;
  candidates.add("a", v(1, 0));
  std::vector<PackageInfo*> list = candidates.list();
  platform::StringSink out;
  Console console(out);
  // The floor check prints even when not verbose, unlike the losing messages.
  selectCandidates(state, console, list, v(2, 0), false);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(console.messages, std::vector<std::string>{"WARNING: ommitting package a-1.0: not allowed"});
}

TEST(SelectCandidatesTest, RecordListsKeepTheirType) {
  InstallerState state;
  PackageRecord a("a"), b("b");
  b.deps = {ref("a")};
  // b depends on a, so a comes first, and the template hands back PackageRecord pointers.
  std::vector<PackageRecord*> list{&b, &a};
  platform::StringSink out;
  Console console(out);
  selectCandidates(state, console, list, 0xFFFFFFFFu, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &b);
}

}  // namespace

namespace {

// Names a decision, so a failing EXPECT_STREQ prints something readable.
const char* decisionName(AdmissionDecision d) {
  switch (d) {
    case AdmissionDecision::install: return "install";
    case AdmissionDecision::refuse: return "refuse";
    case AdmissionDecision::keepInstalled: return "keepInstalled";
    case AdmissionDecision::reportReinstalled: return "reportReinstalled";
  }
  return "?";
}

TEST(AdmissionDecisionTest, PackageLooseOrMember) {
  // upgrade tolerates only Newer; reinstall also tolerates SameVersion.
  const uint32_t upgrade = admitNewer, reinstall = admitNewer | admitSameVersion;
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t mask;
    AdmissionDecision loose;
    AdmissionDecision member;
  } cases[] = {
      {"not installed", 0, upgrade, AdmissionDecision::install, AdmissionDecision::install},
      {"newer", admitNewer, upgrade, AdmissionDecision::install, AdmissionDecision::install},
      {"older, not tolerated", admitOlder, upgrade, AdmissionDecision::refuse, AdmissionDecision::keepInstalled},
      {"older, tolerated", admitOlder, upgrade | admitOlder, AdmissionDecision::install,
       AdmissionDecision::install},
      {"refused", admitRefused, upgrade, AdmissionDecision::refuse, AdmissionDecision::keepInstalled},
      {"refused even when the same version is installed", admitRefused | admitSameVersion, reinstall,
       AdmissionDecision::refuse, AdmissionDecision::keepInstalled},
      {"same version", admitSameVersion, upgrade, AdmissionDecision::keepInstalled,
       AdmissionDecision::keepInstalled},
      {"same version with --reinstall is never installed again", admitSameVersion, reinstall,
       AdmissionDecision::reportReinstalled, AdmissionDecision::keepInstalled},
  };
  // Refused with SameVersion under reinstall leaves Refused untolerated: loose gives refuse,
  // member gives keepInstalled. SameVersion alone under reinstall is tolerated but still not
  // installed: loose gives reportReinstalled, member gives keepInstalled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(decisionName(decidePackageAdmission(c.bits, c.mask, false)), decisionName(c.loose));
    EXPECT_STREQ(decisionName(decidePackageAdmission(c.bits, c.mask, true)), decisionName(c.member));
  }
}

TEST(AdmissionDecisionTest, BundleAsAWhole) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t mask;
    AdmissionDecision expected;
  } cases[] = {
      {"newer", admitNewer, admitNewer, AdmissionDecision::install},
      {"same version", admitSameVersion, admitNewer, AdmissionDecision::keepInstalled},
      {"same version with --reinstall: kept, not reported", admitSameVersion, admitNewer | admitSameVersion,
       AdmissionDecision::keepInstalled},
      {"same version but conflicting", admitSameVersion | admitConflicting, admitNewer, AdmissionDecision::refuse},
      {"conflicting: a bundle is not installed disabled", admitNewer | admitConflicting, admitNewer,
       AdmissionDecision::refuse},
      {"older, not tolerated", admitOlder, admitNewer, AdmissionDecision::refuse},
  };
  // SameVersion with Conflicting leaves Conflicting untolerated, so keepInstalled is ruled out and
  // the bundle is refused; Newer with Conflicting is refused too, since a bundle is never
  // installed disabled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(decisionName(decideBundleAdmission(c.bits, c.mask)), decisionName(c.expected));
  }
}

}  // namespace
