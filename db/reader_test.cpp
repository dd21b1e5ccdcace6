/*
 * Tests how openRepository loads the package database: package directories under /flash/var/pdb/,
 * schedule files under /ram/pdb/, and package images stored either in a package directory or under
 * /rw/pckg/.images/. The tests write files under a TestRoot and then construct Loaded, which runs
 * the load and keeps its records and console output for checks. One test builds the files through
 * writePackageMeta and commitManifest, so that reader and writer agree. The other tests write raw
 * bytes to pin parsing rules, which damage leads to actionUninstall, record order, and the
 * fallback from unusable images to metadata files.
 */
#include <gtest/gtest.h>

#include <random>

#include "db/database.h"
#include "records/relations.h"
#include "tests/support/testRoot.h"
#include "tests/support/testPackage.h"

namespace {

// The database directory inside the test root; tests append a package and file name, as in pdb +
// "foo/version".
const std::string pdb = "/flash/var/pdb/";

// Loads the database under the current test root into a fresh state.
struct Loaded {
  // Filled by openRepository in load order; names() and the direct installed[1] index in one test
  // rely on that order.
  InstalledPackages installed;
  // Collects everything the load writes to the console; the constructor copies its text into
  // printed.
  platform::StringSink out;

  Loaded() {
    // A console that is not quiet, so a warning such as the one for a missing repository reaches
    // printed.
    Console console(out);
    openRepository(installed, console);
    printed = out.text;
  }
  // A missing name fails the test through EXPECT_NE but still returns a static placeholder, so the
  // caller's later checks run instead of dereferencing null. With duplicate names, the lookup
  // gives the first record.
  const PackageRecord& get(const std::string& name) const {
    static const PackageRecord missing("<missing>");
    const PackageRecord* record = findInstalledRecord(installed, name);
    EXPECT_NE(record, nullptr) << name;
    return record ? *record : missing;
  }
  // Record names in stored order, duplicates included, so tests can check both order and count.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& record : installed) result.push_back(record->name);
    return result;
  }

  // Empty when the load complained about nothing.
  std::string printed;
};

TEST(DatabaseRoundTripTest, ReaderReadsBackWhatTheWriterWrote) {
  struct Case {
    const char* name;
    PackageRecord record;
  };
  // Every case shares one version and buildTime before its own change is applied; the case name is
  // also the package directory name.
  auto make = [](const char* name, auto change) {
    PackageRecord r(name);
    r.version = 0x07106602;
    r.buildTime = 1234567890;
    change(r);
    return Case{name, r};
  };
  // The cases cover empty and file-less records, a bundle member, paths with spaces and a tab, and
  // three of the four disabled/userChoice combinations.
  Case cases[] = {
      make("empty", [](PackageRecord&) {}),
      make("nofiles", [](PackageRecord& r) { r.noFileList = true; }),
      make("lists", [](PackageRecord& r) {
        // Deps are written without a tag, so the tag stays 0 here or the comparison after reading
        // would fail; 4294967295u is the uint32 maximum.
        r.deps = {{"a", 0, 0, 0}, {"b", 1, 4294967295u, 0}};
        // Provides is the only list written with its tag, so the int32 extremes check the tag's
        // full range; -2147483647 - 1 spells the minimum without an overflowing literal.
        r.provides = {{"p", 0, 0, -2147483647 - 1}, {"q", 7, 9, 2147483647}, {"r", 1, 0, 0}};
        r.conflicts = {{"c", 3, 4, 0}};
      }),
      make("member", [](PackageRecord& r) { r.bundle = {"big-suite", 0x07100000, 0x07100000, 0}; }),
      make("spaces", [](PackageRecord& r) { r.files = {"/flash/a b/c d", "/flash/x", "/flash/tab\there"}; }),
      make("user-off", [](PackageRecord& r) { r.disabled = r.userChoice = true; }),
      make("auto-off", [](PackageRecord& r) { r.disabled = true; }),
      make("user-on", [](PackageRecord& r) { r.userChoice = true; }),
  };

  // The root is created first, so the staged writes and the load both work below it.
  TestRoot root;
  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  // writePackageMeta only stages into the manifest; nothing is on disk until commitManifest
  // reports complete.
  for (const Case& c : cases) ASSERT_TRUE(writePackageMeta(console, c.record, manifest)) << c.name;
  ASSERT_EQ(commitManifest(manifest, console.err, nullptr), CommitResult::complete);
  Loaded loaded;
  EXPECT_EQ(loaded.printed, "");
  EXPECT_EQ(loaded.installed.size(), std::size(cases));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageRecord& want = c.record;
    const PackageRecord& got = loaded.get(c.name);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.buildTime, want.buildTime);
    EXPECT_EQ(got.deps, want.deps);
    EXPECT_EQ(got.provides, want.provides);
    EXPECT_EQ(got.conflicts, want.conflicts);
    // The bundle file holds the name only.
    EXPECT_EQ(got.bundle, (PackageRef{want.bundle.name, 0, 0, 0}));
    // The tab survives because the list separates paths by newlines only.
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.noFileList, want.noFileList);
    EXPECT_EQ(got.disabled, want.disabled);
    EXPECT_EQ(got.userChoice, want.userChoice);
    // A member without its bundle's image cannot stay.
    EXPECT_EQ(got.action, want.bundle.name.empty() ? actionNone : actionUninstall);
  }
}

// "117532162 99" yields version then buildTime. Absent list files give empty lists, and an absent
// files list sets noFileList.
TEST(DatabaseReaderTest, OnlyAVersionFileGivesAPlainEnabledRecord) {
  TestRoot root;
  root.write(pdb + "foo/version", "117532162 99\n");
  Loaded loaded;
  const PackageRecord& r = loaded.get("foo");
  EXPECT_EQ(r.version, 117532162u);
  EXPECT_EQ(r.buildTime, 99u);
  EXPECT_TRUE(r.deps.empty() && r.provides.empty() && r.conflicts.empty() && r.files.empty());
  EXPECT_EQ(r.bundle, PackageRef{});
  EXPECT_TRUE(r.noFileList);
  EXPECT_FALSE(r.disabled);
  EXPECT_FALSE(r.userChoice);
  EXPECT_EQ(r.action, actionNone);
}

TEST(DatabaseReaderTest, FileListPutsTheSlashBackAndKeepsAnUnterminatedLastLine) {
  TestRoot root;
  root.write(pdb + "foo/version", "1 2");
  // Entries without a leading "/" get one, an already absolute "/flash/abs" is kept, blank lines
  // are skipped, and the unterminated last line still counts.
  root.write(pdb + "foo/files", "flash/a b\n\n/flash/abs\n\nflash/last");
  Loaded loaded;
  EXPECT_EQ(loaded.get("foo").files, (std::set<std::string>{"/flash/a b", "/flash/abs", "/flash/last"}));
  EXPECT_FALSE(loaded.get("foo").noFileList);
}

// Only a first line of exactly "auto" (newline optional) gives an automatic disable. Empty text
// and "autox" count as the user's choice. An enabled file alone sets userChoice without disabling,
// and a disabled file outweighs an enabled one.
TEST(DatabaseReaderTest, DisabledAndEnabledFilesGiveStateAndUserChoice) {
  struct Case {
    const char* disabled;  // null: no file
    bool enabled;
    bool wantDisabled, wantUserChoice;
  } cases[] = {
      {"auto\n", false, true, false}, {"user\n", false, true, true}, {"", false, true, true},
      {"auto\nuser\n", false, true, false}, {"auto", true, true, false}, {"autox\n", false, true, true},
      {nullptr, true, false, true},   {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.disabled ? c.disabled : "<none>") << " enabled " << c.enabled);
    TestRoot root;
    root.write(pdb + "foo/version", "1 2\n");
    if (c.disabled) root.write(pdb + "foo/disabled", c.disabled);
    if (c.enabled) root.write(pdb + "foo/enabled", "user\n");
    Loaded loaded;
    EXPECT_EQ(loaded.get("foo").disabled, c.wantDisabled);
    EXPECT_EQ(loaded.get("foo").userChoice, c.wantUserChoice);
  }
}

// In these cases scheduleKey drops underscores, dots, plus signs and non-ASCII bytes but keeps
// letters and '-'. Leading spaces and trailing words around the schedule word are ignored, and an
// unknown word such as "reboot" gives actionNone. Enable and disable set userChoice, but uninstall
// does not.
TEST(DatabaseReaderTest, ScheduleIsFoundUnderTheFilteredNameAndSetsActionAndChoice) {
  struct Case {
    const char* name;
    const char* key;
    const char* word;
    uint32_t action;
    bool userChoice;
  } cases[] = {
      {"my_pkg", "mypkg", "uninstall\n", actionUninstall, false},
      {"lib.x", "libx", "enable", actionEnable, true},
      {"c++", "c", "  disable\n", actionDisable, true},
      {"a-b", "a-b", "disable extra", actionDisable, true},
      {"plain", "plain", "reboot\n", actionNone, false},
      {"\xc3\xa9t\xc3\xa9", "t", "uninstall", actionUninstall, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    root.write(pdb + c.name + "/version", "5 6\n");
    // The schedule lives under the filtered key, while the record's directory keeps the full name.
    root.write(std::string("/ram/pdb/") + c.key + "/schedule", c.word);
    EXPECT_EQ(scheduleKey(c.name), c.key);
    Loaded loaded;
    const PackageRecord& r = loaded.get(c.name);
    EXPECT_EQ(r.version, 5u) << "the package directory keeps the full name";
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.userChoice, c.userChoice);
  }
}

// Both fields at the uint32 maximum make hasNoVersion true, and such a record's uninstall schedule
// is not applied.
TEST(DatabaseReaderTest, RecordWithoutVersionSkipsItsSchedule) {
  TestRoot root;
  root.write(pdb + "foo/version", "4294967295 4294967295\n");
  root.write("/ram/pdb/foo/schedule", "uninstall\n");
  Loaded loaded;
  EXPECT_TRUE(hasNoVersion(loaded.get("foo")));
  EXPECT_EQ(loaded.get("foo").action, actionNone);
}

// From these cases: the version file needs two numbers that fit uint32, with the first made of
// digits only, while trailing text after the second is accepted. Deps need three numeric fields
// and provides four, with the tag within int32. Binary bytes in a name pass, but a 100000-byte
// word does not. A non-empty bundle file counts as damage here, and an empty one does not.
TEST(DatabaseReaderTest, DamagedMetadataSchedulesUninstall) {
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    bool damaged;
  } cases[] = {
      {"no version", "version", "", true},
      {"empty version", "version", "", true},
      {"one number", "version", "7\n", true},
      {"garbage", "version", "seven eight\n", true},
      {"huge number", "version", "99999999999 1\n", true},
      {"negative", "version", "-1 1\n", true},
      {"binary", "version", std::string("\x01\xff\x00\x80 2", 6), true},
      {"digits then letters", "version", "12abc 3\n", true},
      {"trailing text", "version", "1 2abc\n", false},
      {"deps short", "deps", "a 1\n", true},
      {"deps letters", "deps", "a 1 x\n", true},
      {"deps huge", "deps", "a 4294967296 0\n", true},
      {"provides three fields", "provides", "a 1 2\nb 3 4\n", true},
      {"provides last tag missing", "provides", "a 1 2 3\nb 3 4", true},
      {"provides tag too large", "provides", "a 1 2 2147483648\n", true},
      {"provides tag smallest", "provides", "a 1 2 -2147483648\n", false},
      {"conflicts binary", "conflicts", std::string("\x00\x01\x02 1 2\n", 8), false},
      {"conflicts overlong word", "conflicts", std::string(100000, 'x') + " 1 2\n", true},
      {"lists separated by tabs", "deps", "a\t1\t2\n\n\nb 3\n4", false},
      {"bundle", "bundle", "suite\n", true},
      {"empty bundle", "bundle", "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    // The directory exists even in the "no version" case, where no file is written.
    root.makeDir(pdb + "foo");
    // Cases about other files get a valid version, so only the named file can be at fault.
    if (std::string(c.file) != "version") root.write(pdb + "foo/version", "1 2\n");
    // "no version" and "empty version" differ here: the first writes nothing, the second an empty
    // file.
    if (*c.file && std::string(c.name) != "no version") root.write(pdb + "foo/" + c.file, c.content);
    Loaded loaded;
    EXPECT_EQ(loaded.get("foo").action, c.damaged ? actionUninstall : actionNone);
  }
}

// Entries parsed before the damaged "b" line (its tag is missing) are kept, and the bundle takes
// "suite", the first word of its line. The record is still scheduled for uninstall.
TEST(DatabaseReaderTest, EntriesBeforeADamagedOneStayInTheList) {
  TestRoot root;
  root.write(pdb + "foo/version", "1 2\n");
  root.write(pdb + "foo/provides", "a 1 2 -3\nb 3 4\n");
  root.write(pdb + "foo/bundle", "suite other\n");
  Loaded loaded;
  const PackageRecord& r = loaded.get("foo");
  EXPECT_EQ(r.provides, (std::vector<PackageRef>{{"a", 1, 2, -3}}));
  EXPECT_EQ(r.bundle.name, "suite");
  EXPECT_EQ(r.action, actionUninstall);
}

// A list file that cannot be read is damaged, not empty: the package is not taken as one
// without dependencies.
TEST(DatabaseReaderTest, ReadErrorInAListIsDamage) {
  // Remembers the descriptor of a file whose path ends in "/deps" and fails every read on it with
  // EIO; close forgets it, so a reused descriptor later reads normally.
  class FailingDepsReads : public platform::RealFileSystem {
   public:
    using RealFileSystem::RealFileSystem;
    int open(const std::string& path, int flags, mode_t mode) override {
      int fd = RealFileSystem::open(path, flags, mode);
      if (path.ends_with("/deps")) depsFd = fd;
      return fd;
    }
    ssize_t read(int fd, void* buffer, size_t size) override {
      if (fd != depsFd) return RealFileSystem::read(fd, buffer, size);
      errno = EIO;
      return -1;
    }
    int close(int fd) override {
      if (fd == depsFd) depsFd = -1;
      return RealFileSystem::close(fd);
    }

   private:
    int depsFd = -1;
  };
  TestRoot root;
  root.write(pdb + "foo/version", "1 2\n");
  root.write(pdb + "foo/deps", "a 1 2\n");
  // The failing file system wraps the root's host directory and is installed by scope, so
  // openRepository's reads go through it.
  FailingDepsReads failing(root.host(""));
  platform::ScopedFileSystem scope(failing);
  Loaded loaded;
  // The version file still loads, so only the deps read failed.
  EXPECT_EQ(loaded.get("foo").version, 1u);
  EXPECT_EQ(loaded.get("foo").action, actionUninstall);
}

// A plain file becomes a record with no file list that is scheduled for uninstall; the
// dot-prefixed directory and file yield no records.
TEST(DatabaseReaderTest, RegularFileInTheDatabaseIsAPackageToUninstall) {
  TestRoot root;
  root.write(pdb + "stray", "not a directory");
  root.write(pdb + ".hidden/version", "1 2\n");
  root.write(pdb + ".lock", "");
  Loaded loaded;
  EXPECT_EQ(loaded.names(), std::vector<std::string>{"stray"});
  EXPECT_EQ(loaded.get("stray").action, actionUninstall);
  EXPECT_TRUE(loaded.get("stray").noFileList);
}

// Record order follows the listDirectory result rather than a sort, so the expectation comes from
// the same call.
TEST(DatabaseReaderTest, RecordsFollowTheDirectoryListingOrder) {
  TestRoot root;
  for (const char* name : {"b", "a", "c", "d-1", "e"}) root.write(pdb + name + "/version", "1 2\n");
  std::vector<std::string> listing;
  ASSERT_TRUE(platform::fs().listDirectory(pdb, listing));
  Loaded loaded;
  EXPECT_EQ(loaded.names(), listing);
}

// Removing /flash takes the database away. The default console prints one warning line; a quiet
// console prints nothing and keeps no messages.
TEST(DatabaseReaderTest, MissingDatabaseWarnsUnlessQuietAndLoadsNothing) {
  TestRoot root;
  std::filesystem::remove_all(root.host("/flash"));
  Loaded loaded;
  EXPECT_TRUE(loaded.installed.empty());
  EXPECT_EQ(loaded.printed, "WARNING: could not open repo\n");

  InstalledPackages quiet;
  platform::StringSink out;
  Console quietConsole(out, true);
  openRepository(quiet, quietConsole);
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(quietConsole.messages.empty());
}

// The fixed seed makes the rounds repeatable. Each file gets 0 to 2999 random bytes, and the test
// requires only that the load ends with exactly the one record "foo".
TEST(DatabaseReaderTest, RandomBytesInEveryFileNeverCrash) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    TestRoot root;
    for (const char* name : {"version", "deps", "provides", "conflicts", "bundle", "files", "disabled", "image"}) {
      std::string bytes(random() % 3000, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      root.write(pdb + "foo/" + name, bytes);
    }
    Loaded loaded;
    ASSERT_EQ(loaded.names(), std::vector<std::string>{"foo"});
  }
}

constexpr PackedVersion v716 = 0x07106600;
constexpr PackedVersion v717 = 0x07116600;

// A signed test package with buildTime 1000 and version v716 unless another is given.
testsupport::TestPackage package(const std::string& name, PackedVersion version = v716) {
  return testsupport::TestPackage().name(name).version(version).buildTime(1000).signature();
}

// The members come in image order before the bundle, and each carries the bundle's name with its
// version v717 as both bounds. Member state, file lists and schedules are still read from the
// member's own directory, but its bundle file is not.
TEST(ImageLoadingTest, BundleImageGivesItsMembersThenTheBundle) {
  TestRoot root;
  root.write(pdb + "suite/image", testsupport::TestBundle()
                                      .name("suite")
                                      .version(v717)
                                      .defaultDisabled("mem-b")
                                      .member(package("mem-a").note("first").dep("base", 1, 2))
                                      .member(package("mem-b").provide("svc", 0, 0, -1))
                                      .member(package("mem-c").conflict("old"))
                                      .bytes());
  // A member's own directory holds its state and file list.
  root.write(pdb + "mem-b/disabled", "auto\n");
  root.write(pdb + "mem-b/files", "flash/b/one\nflash/b/two\n");
  root.write(pdb + "mem-b/bundle", "suite\n");
  root.write("/ram/pdb/mem-c/schedule", "uninstall\n");

  Loaded loaded;
  ASSERT_EQ(loaded.names(), (std::vector<std::string>{"mem-a", "mem-b", "mem-c", "suite"}));
  const PackageRecord& a = loaded.get("mem-a");
  const PackageRecord& b = loaded.get("mem-b");
  const PackageRecord& c = loaded.get("mem-c");
  const PackageRecord& suite = loaded.get("suite");
  for (const PackageRecord* member : {&a, &b, &c}) {
    EXPECT_EQ(member->bundle, (PackageRef{"suite", v717, v717, 0})) << member->name;
    EXPECT_EQ(member->version, v716);
    EXPECT_EQ(member->buildTime, 1000u);
  }
  EXPECT_EQ(a.note, "first");
  EXPECT_EQ(a.deps, (std::vector<PackageRef>{{"base", 1, 2, 0}}));
  EXPECT_EQ(b.provides, (std::vector<PackageRef>{{"svc", 0, 0, -1}}));
  EXPECT_EQ(c.conflicts, (std::vector<PackageRef>{{"old", 0, 0, 0}}));
  EXPECT_TRUE(b.disabled);
  EXPECT_FALSE(b.userChoice);
  EXPECT_EQ(b.files, (std::set<std::string>{"/flash/b/one", "/flash/b/two"}));
  EXPECT_EQ(b.action, actionNone) << "a member's bundle file is not read when its image describes it";
  EXPECT_EQ(c.action, actionUninstall);
  EXPECT_EQ(suite.version, v717);
  EXPECT_TRUE(suite.noFileList);
  EXPECT_EQ(suite.bundle, PackageRef{});
  EXPECT_EQ(suite.arch, "i386");
}

// Images in package directories load first, then outer images whose package directory exists, then
// packages with metadata files only. The empty "outer" directory is not taken as damage.
TEST(ImageLoadingTest, StoredImagesComeFirstThenOuterImagesThenMetadata) {
  TestRoot root;
  root.write(pdb + "meta/version", "5 6\n");
  root.write(pdb + "inner/image", package("inner").bytes());
  root.makeDir(pdb + "outer");
  root.write("/rw/pckg/.images/outer", package("outer").bytes());
  root.write("/rw/pckg/.images/stray", package("stray").bytes());  // no package directory: not looked at
  Loaded loaded;
  EXPECT_EQ(loaded.names(), (std::vector<std::string>{"inner", "outer", "meta"}));
  EXPECT_EQ(loaded.get("outer").version, v716);
  EXPECT_EQ(loaded.get("outer").action, actionNone);
}

// The image's record uses the name in the image ("real"), and the directory's version file adds a
// second record under the directory name.
TEST(ImageLoadingTest, ImageNamingAnotherPackageAddsBothRecords) {
  TestRoot root;
  root.write(pdb + "alias/image", package("real", v717).bytes());
  root.write(pdb + "alias/version", "5 6\n");
  Loaded loaded;
  EXPECT_EQ(loaded.names(), (std::vector<std::string>{"real", "alias"}));
  EXPECT_EQ(loaded.get("real").version, v717);
  EXPECT_EQ(loaded.get("alias").version, 5u);
}

// Both copies are kept, the stored one first, and get returns that one.
TEST(ImageLoadingTest, SamePackageInBothImagePlacesGivesTwoRecordsAndLookupsFindTheFirst) {
  TestRoot root;
  root.write(pdb + "foo/image", package("foo", v716).note("stored").bytes());
  root.write("/rw/pckg/.images/foo", package("foo", v717).note("outer").bytes());
  Loaded loaded;
  EXPECT_EQ(loaded.names(), (std::vector<std::string>{"foo", "foo"}));
  EXPECT_EQ(loaded.get("foo").note, "stored");
  EXPECT_EQ(loaded.installed[1]->note, "outer");
}

TEST(ImageLoadingTest, UnreadableImagesFallBackToTheMetadataFiles) {
  std::string good = package("foo", v717).bytes();
  struct Case {
    const char* name;
    std::string image;  // empty name: a directory stands there
  } cases[] = {
      {"empty file", ""},
      {"garbage", "this is not a package at all, just text"},
      {"bad magic", testsupport::flipByte(good, 0)},
      {"cut in the file header", testsupport::truncateTo(good, 5)},
      {"cut in the fixed header", testsupport::truncateTo(good, 8 + 6 + 20)},
      {"first part not a header", pkgwriter::assemble({pkgwriter::part(23, "note"), good.substr(8)})},
      {"header names \"..\"", package("..").bytes()},
      {"header names a path", package("a/b").bytes()},
      {"header with an empty name", package("").bytes()},
      {"directory", "<dir>"},
  };
  // Each broken image is ignored and the version file gives the record, with no uninstall
  // scheduled, so a bad image alone is not treated as damage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    // "<dir>" is a marker that places a directory where the image file would be.
    if (c.image == "<dir>") root.makeDir(pdb + "foo/image");
    else root.write(pdb + "foo/image", c.image);
    root.write(pdb + "foo/version", "5 6\n");
    Loaded loaded;
    ASSERT_EQ(loaded.names(), std::vector<std::string>{"foo"});
    EXPECT_EQ(loaded.get("foo").version, 5u);
    EXPECT_EQ(loaded.get("foo").action, actionNone);
  }
}

// The image is cut 20 bytes past the first "mem-b", inside the second member. mem-a is kept, mem-b
// and mem-c are dropped, and the bundle record still loads.
TEST(ImageLoadingTest, MemberWithADamagedHeaderEndsTheMembers) {
  std::string bundle =
      testsupport::TestBundle().name("suite").member(package("mem-a")).member(package("mem-b")).member(package("mem-c")).bytes();
  size_t second = bundle.find("mem-b");
  ASSERT_NE(second, std::string::npos);
  TestRoot root;
  root.write(pdb + "suite/image", testsupport::truncateTo(bundle, second + 20));
  Loaded loaded;
  EXPECT_EQ(loaded.names(), (std::vector<std::string>{"mem-a", "suite"}));
}

}  // namespace
