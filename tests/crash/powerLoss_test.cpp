// Power lost at any moment of a run: for each scenario the installer's own code runs in this
// process on a file system in memory that records, after every change and sync, the tree a
// power cut would leave (journaled directory operations up to that moment, file data only as
// far as a sync made it durable, the RAM disks empty) and the tree a killed process would
// leave. The installer is then started again on each of those trees; files and database must
// show exactly the state before the run or the state after it, no temporary file may be
// left, and the database must read back undamaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "console/console.h"
#include "db/database.h"
#include "records/record.h"
#include "staging/manifest.h"
#include "platform/devicePaths.h"
#include "tests/support/crashFileSystem.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"

namespace {

using testsupport::CrashFileSystem;
using testsupport::finalVersion;
using testsupport::sign;
using testsupport::TestBundle;
using testsupport::TestPackage;
using Image = CrashFileSystem::Image;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);

// The installer's run on the file system given, as its entry runs it after the root change.
// What it prints (thousands of runs: listings, spinners, system errors) is not looked at.
int runInstaller(CrashFileSystem& files, std::vector<std::string> args, const std::string& input = "") {
  files.setStandardInput(input);
  platform::StringSink out, err;
  return ::runInstaller(parseOptions(args), platform::DeviceFacts{}, files, platform::Sinks{out, err});
}

void writeFile(CrashFileSystem& files, const std::string& path, const std::string& content) {
  int fd = files.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(files.write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  files.close(fd);
}

void makeDirs(CrashFileSystem& files, const std::string& path) {
  std::string prefix;
  for (size_t slash = 1; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    files.mkdir(path.substr(0, slash), 0755);
  }
  files.mkdir(path, 0755);
}

// What a power cut keeps and the checks compare: everything outside the RAM disks, but the
// post-log, which every run appends to.
Image persistent(const Image& image) {
  Image kept;
  for (const auto& [path, entry] : image) {
    if (path.rfind("/ram/", 0) == 0 || path.rfind("/tmp/", 0) == 0 || path == "/flash/postlog") continue;
    kept.emplace(path, entry);
  }
  return kept;
}

std::string describe(const CrashFileSystem::Entry& e) {
  if (e.type == 'd') return "dir";
  if (e.type == 'l') return "link -> " + e.linkText;
  return "file \"" + e.content.substr(0, 40) + (e.content.size() > 40 ? "...\"" : "\"");
}

std::string difference(const Image& from, const Image& to) {
  std::string text;
  for (const auto& [path, entry] : from) {
    auto it = to.find(path);
    if (it == to.end()) text += "- " + path + ": " + describe(entry) + "\n";
    else if (!(it->second == entry)) text += "~ " + path + ": " + describe(entry) + " => " + describe(it->second) + "\n";
  }
  for (const auto& [path, entry] : to) {
    if (!from.count(path)) text += "+ " + path + ": " + describe(entry) + "\n";
  }
  return text;
}

// A record the reader marks for removal without a request for it, or one without a version:
// the database was found damaged.
std::string damage(CrashFileSystem& files) {
  platform::ScopedFileSystem scope(files);
  platform::StringSink out;
  Console console(out, true);
  InstalledPackages installed;
  openRepository(installed, console);
  std::string found;
  for (const auto& r : installed) {
    struct stat st;
    bool requested = files.stat("/ram/pdb/" + scheduleKey(r->name) + "/schedule", st) == 0;
    if (r->version == 0 || (r->action == actionUninstall && !requested)) found += r->name + " ";
  }
  return found;
}

struct Scenario {
  const char* name;
  std::function<void(CrashFileSystem&)> prepare;  // the state before, made by earlier runs
  std::function<void(CrashFileSystem&)> run;      // the runs power is lost in
};

TestPackage tool(uint32_t v) { return TestPackage().name("tool").version(v).buildTime(1700000000); }

TestBundle set(uint32_t v, std::vector<const char*> members) {
  TestBundle b = TestBundle().name("set").version(v);
  b.layout.imagePayload = "";
  for (const char* name : members) {
    b.member(TestPackage().name(name).version(v).addFile(std::string("bin/") + name, name + std::to_string(v >> 16)));
  }
  return b;
}

// Eight files the same in both versions, one changed, one only in the first, one only in
// the second: the upgrade leaves the eight in place and its Manifest is short.
TestPackage mostlyUnchanged(uint32_t v) {
  TestPackage p = tool(v);
  for (int i = 0; i < 8; ++i) p.addFile("lib/same" + std::to_string(i), std::string(200 + i, 's'));
  p.addFile("bin/tool", v == v1 ? "tool 1" : "tool 2");
  p.addFile(v == v1 ? "etc/old.conf" : "etc/new.conf", "conf");
  return p;
}

void install(CrashFileSystem& files, const std::string& bytes) { ASSERT_EQ(runInstaller(files, {"-"}, bytes), 0); }

const Scenario scenarios[] = {
    {"fresh install", [](CrashFileSystem& files) { install(files, sign(TestPackage().name("base").version(v1))); },
     [](CrashFileSystem& files) {
       install(files, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1").addFile("etc/tool.conf", "c")));
     }},
    {"upgrade with removed files",
     [](CrashFileSystem& files) {
       install(files, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1").addFile("lib/old/x", "x")));
     },
     [](CrashFileSystem& files) {
       install(files, sign(tool(v2).provide("toolkit").addFile("bin/a", "a2").addFile("lib/new/y", "y")));
     }},
    {"upgrade in which most files stay as they are",
     [](CrashFileSystem& files) { install(files, sign(mostlyUnchanged(v1))); },
     [](CrashFileSystem& files) {
       struct stat before, after;
       ASSERT_EQ(files.lstat("/flash/lib/same0", before), 0);
       install(files, sign(mostlyUnchanged(v2)));
       ASSERT_EQ(files.lstat("/flash/lib/same0", after), 0);
       ASSERT_EQ(before.st_ino, after.st_ino) << "an unchanged file is left in place";
     }},
    {"upgrade in which a directory becomes a file",
     [](CrashFileSystem& files) { install(files, sign(tool(v1).addFile("lib/x", "x").addFile("bin/a", "a1"))); },
     [](CrashFileSystem& files) { install(files, sign(tool(v2).addFile("lib", "a file now").addFile("bin/a", "a2"))); }},
    {"upgrade whose staged files wait in RAM",
     [](CrashFileSystem& files) {
       install(files, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1")));
       files.setFreeBytes("/", 32 * 1024);  // too little beside the targets: the RAM disk it is
     },
     [](CrashFileSystem& files) {
       install(files, sign(tool(v2).addFile("bin/a", "a2").addFile("bin/c", std::string(3000, 'c'))));
     }},
    {"bundle upgrade that drops a member",
     [](CrashFileSystem& files) { install(files, sign(set(v1, {"core", "gone"}))); },
     [](CrashFileSystem& files) { install(files, sign(set(v2, {"core", "extra"}))); }},
    {"scheduled uninstall and disable",
     [](CrashFileSystem& files) {
       install(files, sign(TestPackage().name("keep").version(v1).addFile("bin/keep", "k")));
       install(files, sign(TestPackage().name("gone").version(v1).addFile("bin/gone", "g").addFile("lib/g.so", "g")));
       install(files, sign(TestPackage().name("off").version(v1).addFile("bin/off", "o")));
       makeDirs(files, "/ram/pdb/gone");
       makeDirs(files, "/ram/pdb/off");
       writeFile(files, "/ram/pdb/gone/schedule", "uninstall\n");
       writeFile(files, "/ram/pdb/off/schedule", "disable\n");
     },
     [](CrashFileSystem& files) { ASSERT_EQ(runInstaller(files, {}), 0); }},
    {"upgrade from the download directory",
     [](CrashFileSystem& files) {
       install(files, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1")));
       writeFile(files, "/rw/pckg/.download/tool.npk", sign(tool(v2).addFile("bin/a", "a2").addFile("bin/c", "c2")));
     },
     [](CrashFileSystem& files) { ASSERT_EQ(runInstaller(files, {}), 0); }},
    {"--cleanup of a package made for an older system",
     [](CrashFileSystem& files) {
       install(files, sign(TestPackage().name("keep").version(v1).addFile("bin/keep", "k")));
       // Written as an old installer left it: no dependency on a system package.
       makeDirs(files, "/flash/var/pdb/old");
       writeFile(files, "/flash/var/pdb/old/version", std::to_string(finalVersion(3, 22)) + " 1700000000\n");
       writeFile(files, "/flash/var/pdb/old/deps", "");
       writeFile(files, "/flash/var/pdb/old/files", "flash/bin/old\nflash/bin/keep\n");
       writeFile(files, "/flash/bin/old", "old");
       makeDirs(files, "/ram/pdb/keep");
       writeFile(files, "/ram/pdb/keep/schedule", "disable\n");
     },
     [](CrashFileSystem& files) { ASSERT_EQ(runInstaller(files, {"--cleanup"}), 0); }},
    {"--safe then --commit",
     [](CrashFileSystem& files) {
       install(files, sign(tool(v1).addFile("bin/a", "a1").addFile("bin/b", "b1")));
       writeFile(files, "/rw/pckg/.download/tool.npk", sign(tool(v2).addFile("bin/a", "a2").addFile("bin/c", "c2")));
     },
     [](CrashFileSystem& files) {
       ASSERT_EQ(runInstaller(files, {"--safe"}), 0);
       ASSERT_EQ(runInstaller(files, {"--commit"}), 0);
     }},
    {"standard-input install of an image package",
     [](CrashFileSystem& files) { install(files, sign(tool(v1).image("payload 1").addFile("bin/a", "a1"))); },
     [](CrashFileSystem& files) { install(files, sign(tool(v2).image("payload 2").addFile("bin/a", "a2"))); }},
};

TEST(PowerLossTest, EveryCutLeavesTheStateBeforeOrAfterTheRun) {
  long changes = 0, trees = 0, restarts = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    CrashFileSystem files;
    for (const char* dir : {"/flash/var/pdb", "/rw/pckg/.download"}) makeDirs(files, dir);
    scenario.prepare(files);
    files.makeDurable();
    const Image before = persistent(files.image(false));
    ASSERT_EQ(damage(files), "");

    files.startRecording();
    scenario.run(files);
    files.stopRecording();
    const Image after = persistent(files.image(false));
    ASSERT_NE(difference(before, after), "");
    std::string leftover;
    ASSERT_FALSE(holdsLeftovers(files.image(true), leftover)) << leftover;

    long endedBefore = 0, endedAfter = 0, secondCuts = 0;
    // Starts the installer again on a tree a cut left; the power may be lost again while it
    // finishes what the cut interrupted (secondCut), and that tree is started again too.
    std::function<void(const Image&, bool)> restart = [&](const Image& cut, bool secondCut) {
      CrashFileSystem restarted(cut);
      if (!secondCut) restarted.startRecording();
      ASSERT_EQ(runInstaller(restarted, {"--show"}), 0);
      restarted.stopRecording();
      struct stat st;
      if (restarted.lstat(platform::savedManifestPath, st) == 0) {
        ASSERT_EQ(runInstaller(restarted, {"--commit"}), 0);
      }
      const Image now = restarted.image(true);
      const Image kept = persistent(now);
      if (kept == before) {
        ++endedBefore;
      } else if (kept == after) {
        ++endedAfter;
      } else {
        FAIL() << (secondCut ? "cut again while starting, " : "") << "neither before nor after; from the state before:\n"
               << difference(before, kept) << "from the state after:\n"
               << difference(after, kept) << "the cut left:\n"
               << difference(before, persistent(cut));
      }
      ASSERT_FALSE(holdsLeftovers(now, leftover)) << leftover << "\nthe cut left:\n" << difference(before, persistent(cut));
      ASSERT_EQ(damage(restarted), "");
      if (secondCut || restarted.recordedChanges() == 0) return;
      for (const Image& again : restarted.crashImages()) {
        ++secondCuts;
        restart(again, true);
        if (HasFatalFailure()) return;
      }
    };
    for (const Image& cut : files.crashImages()) {
      restart(cut, false);
      if (HasFatalFailure()) return;
    }
    // Both ends are met: a cut before the commit record changes nothing, one after it is
    // carried out to the end.
    EXPECT_GT(endedBefore, 0);
    EXPECT_GT(endedAfter, 1);
    changes += files.recordedChanges();
    trees += static_cast<long>(files.crashImages().size());
    restarts += secondCuts;
    std::printf("%-45s %3ld changes, %3zu distinct trees, %4ld cut again while starting (%ld before, %ld after)\n",
                scenario.name, files.recordedChanges(), files.crashImages().size(), secondCuts, endedBefore,
                endedAfter);
  }
  std::printf("%zu scenarios: %ld cut points, %ld distinct trees, %ld trees cut again while starting\n",
              std::size(scenarios), changes, trees, restarts);
  RecordProperty("cutPoints", static_cast<int>(changes));
}

}  // namespace
