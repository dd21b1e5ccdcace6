/*
 * Tests the scheduled-action pass in two ways. A randomized test runs settleScheduledActions
 * beside PlainPass, a direct walk over the installed set with no indexes, on identical random sets
 * and demands equal results, actions and console text. Table-driven scenarios run
 * applyScheduledActions on small hand-built sets and check the records left, their states, the
 * messages, and that every action ends cleared. Further tests check what is staged in the
 * Manifest, the order enableRecords follows, and the two passes of cleanupObsolete.
 */
#include "engine/scheduledActions.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "console/messages.h"
#include "records/relations.h"
#include "tests/support/testRoot.h"
#include "engine/admission.h"
#include "tests/support/randomInstalled.h"

namespace {

using namespace enginetest;

// The deciding phases written as plain walks over the installed set, step for step as the
// pass is defined, without indexes. The indexed pass must reach the same actions and say
// the same things.
class PlainPass {
 public:
  PlainPass(InstallerState& state, Console& console, int verbosity)
      : state(state), console(console), verbosity(verbosity) {}

  // Returns what settleScheduledActions would: false only when the last phase refuses because
  // nothing would stay enabled.
  bool run() {
    // Phase one, the walk followContainers replaces: each member whose container is installed
    // takes its action from the container's, found with findInstalledRecord, which gives the first
    // installed record of that name.
    for (auto& r : state.installed) {
      if (r->bundle.name.empty()) continue;
      PackageRecord* c = findInstalledRecord(state.installed, r->bundle.name);
      if (!c) continue;
      if (c->action == 3) {
        if (r->action != 1) r->action = actionDisable;
      } else if (c->action == 1) {
        r->action = actionUninstall;
      } else if (c->action == 2 && r->disabled) {
        r->action = actionEnable;
      }
    }
    // Phase two: every record that will end enabled keeps what it needs. Unlike the indexed pass,
    // the walk collects satisfiers afresh at each call instead of reading lists built once.
    for (size_t i = 0; i < state.installed.size(); ++i) {
      if (willBeEnabled(*state.installed[i])) keepRequirements(*state.installed[i]);
    }
    // Phase three compares every ordered pair of records, where the indexed pass visits only
    // conflictCandidates. The break stops a's scan once its enable is withdrawn, as in
    // displaceConflicts.
    for (auto& aOwned : state.installed) {
      PackageRecord* a = aOwned.get();
      if (!(a->action == 2 || (a->action == 0 && !a->disabled))) continue;
      for (auto& bOwned : state.installed) {
        PackageRecord* b = bOwned.get();
        if (b == a || !willBeEnabled(*b)) continue;
        if (conflictsWith(*a, *b)) {
          if (b->action == 0) b->action = actionDisable;
          continue;
        }
        if (a->action == 2 && conflictsWith(*b, *a)) {
          if (b->action == 0) {
            b->action = actionDisable;
            continue;
          }
          if (b->action == 2) {
            if (verbosity >= 1) {
              warning(console, "can not enable %s: %s conflicts with it", a->name.c_str(), nameVersion(*b).c_str());
            }
            a->action = actionNone;
            break;
          }
        }
      }
    }
    // Phase four is the plain form of dropLostRequirements: scan in installed order, start again
    // from the first record after any change, and stop once a whole scan changes nothing. The
    // indexed pass must land on the same actions while revisiting only a changed record and its
    // dependents.
    for (bool restart = true; restart;) {
      restart = false;
      for (auto& r : state.installed) {
        for (const PackageRef& d : r->deps) {
          std::vector<PackageRecord*> s;
          collectSatisfiers(state, d, s, true);
          uint32_t g = groupAction(s);
          if (g == 1 && r->action != 1) {
            r->action = actionUninstall;
            restart = true;
          } else if (g == 3 && !(r->action == 1 || r->action == 3 || (r->disabled && r->action == 0))) {
            r->action = actionDisable;
            restart = true;
          }
          if (restart) break;
        }
        if (restart) break;
      }
    }
    // Phase five, as settleContainers, finds members by comparing each record's bundle name with
    // the container's name instead of using bundledIn. Records with no version are skipped on both
    // sides.
    for (auto& r : state.installed) {
      if (!r->noFileList || r->action == 1) continue;
      bool anyEnabled = false, anyRemains = false;
      for (auto& m : state.installed) {
        if (hasNoVersion(*m) || m->bundle.name != r->name) continue;
        anyEnabled = anyEnabled || willBeEnabled(*m);
        anyRemains = anyRemains || (m->disabled ? (m->action == 0 || m->action == 3) : m->action == 3);
      }
      if (anyEnabled) continue;
      if (!anyRemains || !r->disabled) r->action = actionUninstall;
      else if (r->action == 2) r->action = actionNone;
    }
    // Phase six: an empty set passes, as does any set where some record will be enabled; otherwise
    // every action is cleared and the error is shown.
    if (state.installed.empty()) return true;
    for (auto& r : state.installed) {
      if (willBeEnabled(*r)) return true;
    }
    for (auto& r : state.installed) r->action = actionNone;
    if (verbosity >= 1) error(console, "can not uninstall or disable all packages");
    return false;
  }

 private:
  // A copy of the pass's helper, since the one in scheduledActions.cpp sits in an anonymous
  // namespace there.
  static bool willBeEnabled(const PackageRecord& r) { return r.disabled ? r.action == 2 : r.action == 0; }

  void keepRequirements(PackageRecord& r) {
    if (!r.bundle.name.empty()) {
      // The container counts as a provider of each member, so keeping a member also keeps its
      // container.
      if (PackageRecord* c = findInstalledRecord(state.installed, r.bundle.name)) keepProvider(*c, r);
    }
    for (const PackageRef& d : r.deps) {
      std::vector<PackageRecord*> s;
      collectSatisfiers(state, d, s, true);
      if (groupAction(s) == 0) continue;
      // When s is empty and groupAction did not skip it, the rest of r's dependencies are left
      // unvisited, as in the indexed keepRequirements.
      if (s.empty()) return;
      // s is handed over as is, since it was built for this call alone; the indexed pass copies
      // its stored list into choice first so the stored list stays whole. 0xFFFFFFFFu stands where
      // the indexed pass passes noDowngradeFloor.
      selectCandidates(state, console, s, 0xFFFFFFFFu, false);
      if (!s.empty()) keepProvider(*s.back(), r);
    }
  }

  // A provider with an uninstall or disable request has it withdrawn with a warning, and a
  // disabled one is set to be enabled. Either way its own needs are then kept, so the walk
  // recurses down the chain. An enabled provider with nothing pending ends the walk.
  void keepProvider(PackageRecord& x, const PackageRecord& r) {
    if (x.action == 1 || x.action == 3) {
      if (verbosity >= 1) {
        warning(console, "can not %s %s: %s depends on it", actionWord(x.action), nameVersion(x).c_str(), r.name.c_str());
      }
      x.action = actionNone;
      keepRequirements(x);
    } else if (x.disabled) {
      x.action = actionEnable;
      keepRequirements(x);
    }
  }

  InstallerState& state;
  Console& console;
  int verbosity;
};

// Renders each record as its name, on or off, and its raw action number, so one string comparison
// covers every record's flag and action in order.
std::string actionsOf(const InstallerState& state) {
  std::string text;
  for (const auto& r : state.installed) {
    text += r->name + (r->disabled ? "/off:" : "/on:") + std::to_string(r->action) + " ";
  }
  return text;
}

TEST(SettleScheduledActionsTest, IndexedPassDecidesAsThePlainWalk) {
  // Each random set is settled twice, once by each pass, at verbosity 1, so the warnings and the
  // error are compared too.
  for (unsigned seed = 0; seed < 3000; ++seed) {
    SCOPED_TRACE(seed);
    for (bool flagged : {false, true}) {
      // The flagged device fact is tried only on every tenth seed, 300 runs; the unflagged run
      // happens on every seed.
      if (flagged && seed % 10 != 0) continue;
      InstallerState indexed, plain;
      indexed.facts.isFlagged = plain.facts.isFlagged = flagged;
      // Two generators from the same seed give both fills the same sequence of draws, so the two
      // states are built alike without copying records.
      std::mt19937 random1(seed), random2(seed);
      fillRandomInstalled(indexed, random1, 14);
      fillRandomInstalled(plain, random2, 14);
      platform::StringSink indexedOut, plainOut;
      Console indexedConsole(indexedOut), plainConsole(plainOut);
      bool indexedResult = settleScheduledActions(indexed, indexedConsole, 1);
      bool plainResult = PlainPass(plain, plainConsole, 1).run();
      EXPECT_EQ(indexedResult, plainResult);
      EXPECT_EQ(actionsOf(indexed), actionsOf(plain));
      // The whole console text must match, so the indexed pass must also warn in the same order as
      // the walk.
      EXPECT_EQ(indexedOut.text, plainOut.text);
    }
  }
}

// One installed record in a scenario: "name" with its state and request.
struct Row {
  std::string name;
  bool disabled = false;
  ScheduledAction action = actionNone;
  // Optional setter run after name, flag and action are set; deps, conflicts, memberOf and
  // container below supply it.
  std::function<void(PackageRecord&)> extra = nullptr;
};

struct PassCase {
  const char* name;
  std::vector<Row> installed;
  int verbosity;
  std::string expected;  // the records left, in order: name/on or name/off
  // Console messages in the order shown, compared with console.messages.
  std::vector<std::string> messages;
  // The expected return of applyScheduledActions.
  bool result;
};

// Each returns a setter for Row::extra that captures its list by value, because the setter
// outlives the call that built it.
auto deps(std::vector<PackageRef> list) {
  return [list](PackageRecord& r) { r.deps = list; };
}
auto conflicts(std::vector<PackageRef> list) {
  return [list](PackageRecord& r) { r.conflicts = list; };
}
auto memberOf(const char* bundle) {
  return [bundle](PackageRecord& r) { r.bundle = ref(bundle); };
}
// A container is marked only by noFileList; membership comes from each member's bundle ref.
void container(PackageRecord& r) { r.noFileList = true; }

// Unlike actionsOf, this leaves out the action, since the test checks separately that every action
// is cleared.
std::string statesOf(const InstallerState& state) {
  std::string text;
  for (const auto& r : state.installed) {
    if (!text.empty()) text += ' ';
    text += r->name + (r->disabled ? "/off" : "/on");
  }
  return text;
}

TEST(ApplyScheduledActionsTest, Scenarios) {
  const ScheduledAction none = actionNone, uninstall = actionUninstall, enable = actionEnable, disable = actionDisable;
  // Worked trace of the container-disable case: followContainers turns m1 and m2 to disable. In
  // settleContainers no member will be enabled and both remain disabled, but B1 is itself enabled,
  // so it is uninstalled. Removals run backwards, so m2 is disabled before m1, and B1's uninstall
  // is silent at verbosity 1.
  PassCase cases[] = {
      {"a disable request on which an enabled package depends is withdrawn",
       {{"a", false, none, deps({ref("b")})}, {"b", false, disable}}, 1, "a/on b/on",
       {"WARNING: can not disable b-1.0: a depends on it"}, false},
      {"an uninstall request is withdrawn the same way, and the provider's own needs kept",
       {{"a", false, none, deps({ref("b")})}, {"b", false, uninstall, deps({ref("c")})}, {"c", false, disable}}, 1,
       "a/on b/on c/on",
       {"WARNING: can not uninstall b-1.0: a depends on it", "WARNING: can not disable c-1.0: b depends on it"},
       false},
      {"enabling enables the disabled provider of a dependency, first",
       {{"a", true, enable, deps({ref("api")})},
        {"p", true, none, [](PackageRecord& r) { r.provides = {ref("api")}; }}},
       1, "a/on p/on", {"enabled p-1.0", "enabled a-1.0"}, true},
      {"uninstalling an enabled provider uninstalls a disabled dependent",
       {{"base"}, {"a", true, none, deps({ref("b")})}, {"b", false, uninstall}}, 2, "base/on",
       {"uninstalled b-1.0", "uninstalled a-1.0"}, true},
      {"uninstalling a disabled provider leaves a disabled dependent disabled",
       {{"base"}, {"a", true, none, deps({ref("b")})}, {"b", true, uninstall}}, 2, "base/on a/off",
       {"uninstalled b-1.0"}, true},
      {"an enabled package whose provider a conflict displaces is disabled with it",
       {{"a", false, none, deps({ref("b")})}, {"b"}, {"x", true, enable, conflicts({ref("b")})}}, 1,
       "a/off b/off x/on", {"disabled b-1.0", "disabled a-1.0", "enabled x-1.0"}, true},
      {"a package whose dependency nobody meets is uninstalled",
       {{"base"}, {"a", false, none, deps({ref("ghost")})}}, 2, "base/on", {"uninstalled a-1.0"}, true},
      {"uninstalls are silent at verbosity 1",
       {{"base"}, {"a", false, uninstall}}, 1, "base/on", {}, true},
      {"nothing is shown at verbosity 0",
       {{"base"}, {"a", false, uninstall}, {"b", false, disable}, {"c", true, enable}}, 0, "base/on b/off c/on", {},
       true},
      {"disabling every package changes nothing",
       {{"a", false, disable}, {"b", false, uninstall}, {"c", true, none}}, 1, "a/on b/on c/off",
       {"ERROR: can not uninstall or disable all packages"}, false},
      {"enabling displaces an enabled package it conflicts with",
       {{"a", true, enable, conflicts({ref("b")})}, {"b"}}, 1, "a/on b/off", {"disabled b-1.0", "enabled a-1.0"},
       true},
      {"enabling displaces an enabled package that conflicts with it",
       {{"a", true, enable}, {"b", false, none, conflicts({ref("a")})}}, 1, "a/on b/off",
       {"disabled b-1.0", "enabled a-1.0"}, true},
      {"two enables that conflict with each other are both carried out",
       {{"a", true, enable, conflicts({ref("b")})}, {"b", true, enable, conflicts({ref("a")})}}, 1, "a/on b/on",
       {"enabled a-1.0", "enabled b-1.0"}, true},
      {"of two enables, the one the other conflicts with gives up",
       {{"a", true, enable}, {"b", true, enable, conflicts({ref("a")})}}, 1, "a/off b/on",
       {"WARNING: can not enable a: b-1.0 conflicts with it", "enabled b-1.0"}, true},
      {"records are disabled from the end of the installed list",
       {{"base"}, {"a", false, disable}, {"b", false, disable}, {"c", false, disable}}, 1,
       "base/on a/off b/off c/off", {"disabled c-1.0", "disabled b-1.0", "disabled a-1.0"}, true},
      {"a container all of whose members are uninstalled goes too",
       {{"base"}, {"B1", false, none, container}, {"m1", false, uninstall, memberOf("B1")},
        {"m2", true, uninstall, memberOf("B1")}},
       2, "base/on", {"uninstalled m2-1.0", "uninstalled m1-1.0", "uninstalled B1-1.0"}, true},
      {"members follow an uninstalled container",
       {{"base"}, {"B1", false, uninstall, container}, {"m1", false, none, memberOf("B1")}}, 2, "base/on",
       {"uninstalled m1-1.0", "uninstalled B1-1.0"}, true},
      {"disabling an enabled container disables its members and uninstalls the container",
       {{"base"}, {"B1", false, disable, container}, {"m1", false, none, memberOf("B1")},
        {"m2", false, none, memberOf("B1")}},
       1, "base/on m1/off m2/off", {"disabled m2-1.0", "disabled m1-1.0"}, true},
      {"enabling a disabled container enables its members",
       {{"B1", true, enable, container}, {"m1", true, none, memberOf("B1")}}, 1, "B1/on m1/on",
       {"enabled m1-1.0", "enabled B1-1.0"}, true},
      {"a disabled container whose remaining members stay disabled loses its enable",
       {{"base"}, {"B1", true, enable, container}, {"m1", true, none, memberOf("B1")},
        {"x", true, enable, conflicts({ref("m1")})}},
       1, "base/on B1/off m1/off x/on", {"WARNING: can not enable m1: x-1.0 conflicts with it", "enabled x-1.0"},
       true},
      {"nothing pending does nothing", {{"a"}, {"b", true}}, 2, "a/on b/off", {}, false},
  };
  // Each case gets a fresh TestRoot and state. Records are installed in row order, which is the
  // order every phase walks.
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    InstallerState state;
    for (const Row& row : c.installed) {
      PackageRecord& r = install(state, row.name);
      r.disabled = row.disabled;
      r.action = row.action;
      if (row.extra) row.extra(r);
      // Gives each record its database directory on the test root, the place its staged state
      // files and removals point to.
      root.makeDir("/flash/var/pdb/" + row.name);
    }
    Manifest manifest;
    platform::StringSink out;
    Console console(out);
    // Messages follow the order of work. Removals are collected walking installed backwards, so
    // disables of a, b, c report c first. Enables pass through selectCandidates before
    // enableRecords, so in the third case p's enable is reported before a's although a is
    // installed first.
    bool result = applyScheduledActions(state, console, manifest, c.verbosity);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(statesOf(state), c.expected);
    EXPECT_EQ(console.messages, c.messages);
    // No record left has an action: disabling and enabling clear it as they run, uninstalled
    // records are gone, and a refused pass clears all of them.
    for (const auto& r : state.installed) EXPECT_EQ(r->action, actionNone) << r->name;
    // A false result, whether refused or with nothing to do, must leave the Manifest empty.
    if (!c.result) {
      EXPECT_TRUE(manifest.empty());
    }
  }
}

// What the Manifest holds for target: "remove", the text of a staged file, or "-".
std::string staged(const Manifest& manifest, const TestRoot& root, const std::string& target) {
  auto it = manifest.changes.find(target);
  if (it == manifest.changes.end()) return "-";
  if (it->second.kind == ChangeKind::remove) return "remove";
  if (it->second.kind == ChangeKind::stagedMove) return root.read(it->second.source);
  // Any other kind is shown by its number, so a failing expectation names it.
  return "kind " + std::to_string(static_cast<uint32_t>(it->second.kind));
}

TEST(ApplyScheduledActionsTest, StagesStateFilesAndRemovals) {
  TestRoot root;
  InstallerState state;
  install(state, "base");
  PackageRecord& off = install(state, "off");
  off.action = actionDisable;
  PackageRecord& offUser = install(state, "offuser");
  offUser.action = actionDisable;
  offUser.userChoice = true;
  PackageRecord& on = install(state, "on");
  on.disabled = true;
  on.action = actionEnable;
  PackageRecord& onUser = install(state, "onuser");
  onUser.disabled = true;
  onUser.userChoice = true;
  onUser.action = actionEnable;
  PackageRecord& gone = install(state, "gone");
  gone.action = actionUninstall;
  gone.files = {"/flash/bin/gone"};
  const std::string pdb = "/flash/var/pdb/";
  // off starts with an enabled file that disabling must remove; offuser has only a version file,
  // so nothing is staged for its enabled path.
  root.write(pdb + "off/enabled", "user\n");
  root.write(pdb + "offuser/version", "1 1\n");
  // on has both files and is no user choice, so enabling removes both rather than rewriting
  // enabled.
  root.write(pdb + "on/disabled", "auto\n");
  root.write(pdb + "on/enabled", "user\n");
  root.write(pdb + "onuser/disabled", "user\n");
  // gone's database directory and its listed file must both be staged for removal.
  root.write(pdb + "gone/version", "1 1\n");
  root.write("/flash/bin/gone", "x");

  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  EXPECT_TRUE(applyScheduledActions(state, console, manifest, 1));

  EXPECT_EQ(staged(manifest, root, pdb + "off/enabled"), "remove");
  EXPECT_EQ(staged(manifest, root, pdb + "off/disabled"), "auto\n");
  EXPECT_EQ(staged(manifest, root, pdb + "offuser/enabled"), "-");  // nothing there to remove
  EXPECT_EQ(staged(manifest, root, pdb + "offuser/disabled"), "user\n");
  EXPECT_EQ(staged(manifest, root, pdb + "on/disabled"), "remove");
  EXPECT_EQ(staged(manifest, root, pdb + "on/enabled"), "remove");
  EXPECT_EQ(staged(manifest, root, pdb + "onuser/disabled"), "remove");
  EXPECT_EQ(staged(manifest, root, pdb + "onuser/enabled"), "user\n");
  EXPECT_EQ(staged(manifest, root, pdb + "gone/"), "remove");
  EXPECT_EQ(staged(manifest, root, "/flash/bin/gone"), "remove");
  // Only the records' flags changed; gone has left the installed set.
  EXPECT_EQ(statesOf(state), "base/on off/off offuser/off on/on onuser/on");
}

TEST(EnableRecordsTest, EnablesInListOrderWithMessages) {
  TestRoot root;
  InstallerState state;
  PackageRecord& a = install(state, "a");
  PackageRecord& b = install(state, "b");
  a.disabled = b.disabled = true;
  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  // b is listed before a although installed after it, so the messages show list order rather than
  // installed order.
  enableRecords(state, console, manifest, {&b, &a}, 1);
  EXPECT_EQ(console.messages, (std::vector<std::string>{"enabled b-1.0", "enabled a-1.0"}));
  EXPECT_FALSE(a.disabled);
  EXPECT_FALSE(b.disabled);
}

TEST(CleanupObsoleteTest, UninstallsWhatIsNotMadeForTheCurrentSystem) {
  TestRoot root;
  InstallerState state;
  // system, mosk and disk-drivers are kept by name whatever their dependencies.
  install(state, "system", v(3, 30));
  install(state, "mosk");
  install(state, "disk-drivers");
  // nodeps has no system dependency, so any_of finds nothing and it is uninstalled.
  install(state, "nodeps");
  // justbelow's minimum equals the bound that cleanupObsolete tests with >, so it is not above it
  // and goes; atboundary is one above the bound and stays.
  install(state, "justbelow").deps = {ref("system", 0x031665FFu)};
  install(state, "atboundary").deps = {ref("system", 0x03166600u)};
  // other-first's system dependency comes second in deps; any_of still finds it.
  install(state, "other-first").deps = {ref("libc"), ref("system", 0x03170000u)};
  install(state, "libc").deps = {ref("system", 0x03166600u)};
  // bundle is skipped as a container, and member is judged by its own system dependency and stays.
  PackageRecord& bundle = install(state, "bundle");
  bundle.noFileList = true;
  PackageRecord& member = install(state, "member");
  member.bundle = ref("bundle");
  member.deps = {ref("system", 0x03166600u)};

  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  // True because the second pass uninstalled nodeps and justbelow.
  EXPECT_TRUE(cleanupObsolete(state, console, manifest));
  EXPECT_EQ(statesOf(state), "system/on mosk/on disk-drivers/on atboundary/on other-first/on libc/on bundle/on member/on");
  EXPECT_EQ(out.text, "");  // uninstalls are silent at verbosity 1
}

TEST(CleanupObsoleteTest, CarriesOutPendingActionsFirst) {
  TestRoot root;
  InstallerState state;
  // system's version equals the minimum that app and tool ask for, which lies above the bound, so
  // neither is obsolete.
  install(state, "system", 0x03166600u);
  install(state, "app").deps = {ref("system", 0x03166600u)};
  install(state, "tool").deps = {ref("system", 0x03166600u)};
  // installed[2] is tool; the first pass carries out its disable.
  state.installed[2]->action = actionDisable;
  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  EXPECT_FALSE(cleanupObsolete(state, console, manifest));  // the second pass found nothing to do
  EXPECT_EQ(statesOf(state), "system/on app/on tool/off");
  EXPECT_EQ(out.text, "");  // the first pass runs at verbosity 0
}

}  // namespace
