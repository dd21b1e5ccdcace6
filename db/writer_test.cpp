/*
 * Tests that writePackageMeta stages a package's metadata files into a Manifest, and that
 * commitManifest then places them in the package's directory in the text formats shown. It also
 * tests that stagePackageRemoval stages removal of a package's files, directory, image and boot
 * image, and withdraws that package's staged metadata. Each test runs in a fresh TestRoot; staged
 * files wait as temporary files under /ram and reach their targets only when commit runs. The
 * failure tests install FailingFileSystem through ScopedFileSystem so that one mkstemp call fails,
 * then check the single message printed and what stays staged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "db/database.h"
#include "staging/stagedFile.h"
#include "tests/support/testRoot.h"

namespace {

// The directory of the record named "foo"; every metadata file these tests write lands here.
const std::string dir = "/flash/var/pdb/foo/";

// A record that fills every metadata file: two deps, two provides, one conflict, a bundle and
// three file entries.
PackageRecord fullRecord() {
  PackageRecord r("foo");
  r.version = 0x07016602;  // 7.1.2
  r.buildTime = 1700000000;
  // The second dep's third field is the largest uint32_t value, written back unchanged; the fourth
  // field of deps and conflicts never reaches their files.
  r.deps = {{"base", 0, 0, 0}, {"lib-x", 100, 4294967295u, 0}};
  // Provides keep their fourth field, negative ones included.
  r.provides = {{"web", 1, 2, -3}, {"ssh", 0, 0, 7}};
  r.conflicts = {{"old", 5, 0, 0}};
  // The bundle's name and version head the error messages (suite-7.1 in the failure test), while
  // the bundle file holds only the name.
  r.bundle = {"suite", 0x07010000, 0x07010000, 0};
  r.files = {"", "/flash/bin/a b", "/flash/etc/conf"};
  return r;
}

// Commits what a test staged; such a commit prints no system error.
CommitResult commit(Manifest& manifest) {
  // Collects any system error text the commit prints, which must stay empty.
  platform::StringSink errors;
  CommitResult result = commitManifest(manifest, errors, nullptr);
  EXPECT_EQ(errors.text, "");
  return result;
}

// writePackageMeta on a console of its own; printed (may be null) receives its messages.
bool writeMeta(const PackageRecord& record, Manifest& manifest, std::vector<std::string>* printed = nullptr) {
  platform::StringSink out;
  Console console(out);
  bool written = writePackageMeta(console, record, manifest);
  // The console's messages are copied out only when the caller asks for them.
  if (printed) *printed = console.messages;
  return written;
}

TEST(WriterTest, WritesEveryMetadataFileInTheReadersFormat) {
  TestRoot root;
  Manifest manifest;
  ASSERT_TRUE(writeMeta(fullRecord(), manifest));
  ASSERT_EQ(commit(manifest), CommitResult::complete);

  EXPECT_EQ(root.list(dir), (std::vector<std::string>{"bundle", "conflicts", "deps", "files", "provides", "version"}));
  // 0x07016602 is 117532162 in decimal; the version file holds the packed version, then the build
  // time, separated by a space.
  EXPECT_EQ(root.read(dir + "version"), "117532162 1700000000\n");
  EXPECT_EQ(root.read(dir + "deps"), "base 0 0\nlib-x 100 4294967295\n");
  EXPECT_EQ(root.read(dir + "provides"), "web 1 2 -3\nssh 0 0 7\n");
  EXPECT_EQ(root.read(dir + "conflicts"), "old 5 0\n");
  EXPECT_EQ(root.read(dir + "bundle"), "suite\n");
  // The empty entry is dropped and each path loses its leading slash, while a space inside a path
  // is kept.
  EXPECT_EQ(root.read(dir + "files"), "flash/bin/a b\nflash/etc/conf\n");
  // Staged temporary files live under /ram, so an empty /ram shows the commit moved every one of
  // them.
  EXPECT_TRUE(root.list("/ram").empty()) << "no temporary file is left behind";
}

// A disabled record writes a disabled file holding user or auto, chosen by userChoice; an enabled
// one writes an enabled file only when userChoice is set. Where <missing> is expected, the stale
// file written first has been removed.
TEST(WriterTest, StateFilesFollowDisabledAndUserChoice) {
  struct Case {
    bool disabled, userChoice;
    const char* disabledText;
    const char* enabledText;
  } cases[] = {
      {true, true, "user\n", "<missing>"},
      {true, false, "auto\n", "<missing>"},
      {false, true, "<missing>", "user\n"},
      {false, false, "<missing>", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << " userChoice " << c.userChoice);
    TestRoot root;
    // Both state files exist beforehand, so each case also checks that the one it doesn't want is
    // removed.
    root.write(dir + "disabled", "stale\n");
    root.write(dir + "enabled", "stale\n");
    PackageRecord r = fullRecord();
    r.disabled = c.disabled;
    r.userChoice = c.userChoice;
    Manifest manifest;
    ASSERT_TRUE(writeMeta(r, manifest));
    ASSERT_EQ(commit(manifest), CommitResult::complete);
    EXPECT_EQ(root.read(dir + "disabled"), c.disabledText);
    EXPECT_EQ(root.read(dir + "enabled"), c.enabledText);
  }
}

TEST(WriterTest, EmptyListsGiveAnEmptyDepsFileAndRemoveFilesLeftByAnEarlierVersion) {
  TestRoot root;
  // Leftovers of an earlier version that this record has nothing for, so the write must remove
  // them.
  for (const char* name : {"provides", "conflicts", "bundle", "files"}) root.write(dir + name, "stale 1 2 3\n");
  PackageRecord r("foo");
  r.version = 1;
  // With noFileList set, even the files list is removed, while deps is still written, empty.
  r.noFileList = true;
  Manifest manifest;
  ASSERT_TRUE(writeMeta(r, manifest));
  ASSERT_EQ(commit(manifest), CommitResult::complete);

  EXPECT_EQ(root.list(dir), (std::vector<std::string>{"deps", "version"}));
  EXPECT_EQ(root.read(dir + "deps"), "");
  // buildTime was never set, so the version line ends in 0.
  EXPECT_EQ(root.read(dir + "version"), "1 0\n");
}

TEST(WriterTest, AbsentFilesGetNoRemovalAndAnEmptyFileListIsStillWritten) {
  TestRoot root;
  PackageRecord r("foo");
  r.version = 1;
  Manifest manifest;
  ASSERT_TRUE(writeMeta(r, manifest));
  // With nothing to remove in the directory, every staged change moves a new file in; no removal
  // entries appear.
  for (const auto& [target, change] : manifest.changes) {
    EXPECT_EQ(change.kind, ChangeKind::stagedMove) << target;
  }
  ASSERT_EQ(commit(manifest), CommitResult::complete);
  EXPECT_EQ(root.list(dir), (std::vector<std::string>{"deps", "files", "version"}));
  EXPECT_EQ(root.read(dir + "files"), "");
}

TEST(WriterTest, PackagesDescribedByTheirImageKeepOnlyFileListAndState) {
  struct Case {
    const char* name;
    bool isImage;
    uint32_t headerFlags;
  } cases[] = {{"image payload", true, 0}, {"no metadata flag", false, noMetadataFlag}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    PackageRecord r = fullRecord();
    r.isImage = c.isImage;
    r.headerFlags = c.headerFlags;
    r.disabled = true;
    Manifest manifest;
    ASSERT_TRUE(writeMeta(r, manifest));
    ASSERT_EQ(commit(manifest), CommitResult::complete);
    // Only the files list and, since disabled is set, the disabled state file are written;
    // version, deps and the relation lists are not.
    EXPECT_EQ(root.list(dir), (std::vector<std::string>{"disabled", "files"}));
    EXPECT_EQ(root.read(dir + "files"), "flash/bin/a b\nflash/etc/conf\n");

    // Without files, a list left by the previous version goes.
    r.files.clear();
    ASSERT_TRUE(writeMeta(r, manifest));
    ASSERT_EQ(commit(manifest), CommitResult::complete);
    EXPECT_EQ(root.list(dir), (std::vector<std::string>{"disabled"}));
  }
}

// Fails the Nth temporary file with a chosen error, as a full or broken disk would.
class FailingFileSystem : public platform::RealFileSystem {
 public:
  // failAt counts from 1: that call to mkstemp fails, and every other call goes to the real file
  // system under root.
  FailingFileSystem(std::string root, int failAt, int error)
      : platform::RealFileSystem(std::move(root)), failAt(failAt), error(error) {}
  int mkstemp(std::string& path) override {
    if (++calls == failAt) {
      // errno is set before returning -1, so the caller's message reports this error as if the
      // system call had failed.
      errno = error;
      return -1;
    }
    return platform::RealFileSystem::mkstemp(path);
  }

 private:
  int failAt;
  int error;
  // Counts every mkstemp call made through this object, the failing one included.
  int calls = 0;
};

TEST(WriterTest, EachFailingMetadataFileIsReportedWithItsLabelAndStopsTheWrite) {
  // Labels follow the order in which writePackageMeta creates its temporary files: step n fails
  // mkstemp call n+1, so labels[n] names the failing file.
  const char* labels[] = {"meta/version", "meta/deps", "meta/provides", "meta/conflicts", "meta/bundle", "meta/files"};
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE(labels[step]);
    TestRoot root;
    // The failing file system works on the host path of the test root.
    FailingFileSystem failing(root.host(""), step + 1, EROFS);
    platform::ScopedFileSystem scope(failing);
    Manifest manifest;
    std::vector<std::string> printed;
    EXPECT_FALSE(writeMeta(fullRecord(), manifest, &printed));
    // The message names the bundle, suite-7.1, rather than the package, and ends in the system's
    // text for EROFS.
    std::string expected =
        std::string("ERROR: installation of suite-7.1 failed: could not create ") + labels[step] + ": Read-only file system";
    EXPECT_EQ(printed, std::vector<std::string>{expected});
    // Files created before the failure stay in the manifest; discardManifest then drops them.
    EXPECT_EQ(manifest.changes.size(), static_cast<size_t>(step)) << "earlier files stay staged";
    discardManifest(manifest);
  }
}

TEST(WriterTest, FullOrBrokenDiskGetsItsOwnMessage) {
  struct Case {
    int error;
    const char* message;
  } cases[] = {
      {ENOSPC, "ERROR: installation of foo-7.1.2 failed: disk is too small"},
      {EIO, "ERROR: installation of foo-7.1.2 failed: disk error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TestRoot root;
    // The first mkstemp call fails, which is the version file's.
    FailingFileSystem failing(root.host(""), 1, c.error);
    platform::ScopedFileSystem scope(failing);
    PackageRecord r = fullRecord();
    // With no bundle, the message names the package itself, foo-7.1.2.
    r.bundle = {};
    Manifest manifest;
    std::vector<std::string> printed;
    EXPECT_FALSE(writeMeta(r, manifest, &printed));
    // ENOSPC and EIO get their own wording instead of the system text seen for EROFS.
    EXPECT_EQ(printed, std::vector<std::string>{c.message});
  }
}

TEST(WriterTest, RelationListsUseThreeOrFourFieldsAndAnEmptyListIsAnEmptyFile) {
  TestRoot root;
  Manifest manifest;
  std::vector<PackageRef> list = {{"a", 1, 2, -5}, {"b", 0, 0, 0}};
  // The last argument chooses whether the fourth field is written.
  ASSERT_TRUE(writeRelationList(manifest, "/flash/l3", list, false));
  ASSERT_TRUE(writeRelationList(manifest, "/flash/l4", list, true));
  ASSERT_TRUE(writeRelationList(manifest, "/flash/empty", {}, true));
  ASSERT_EQ(commit(manifest), CommitResult::complete);
  EXPECT_EQ(root.read("/flash/l3"), "a 1 2\nb 0 0\n");
  EXPECT_EQ(root.read("/flash/l4"), "a 1 2 -5\nb 0 0 0\n");
  EXPECT_EQ(root.read("/flash/empty"), "");
}

TEST(StagePackageRemovalTest, RemovesFilesInBothPathFormsDirectoryImageAndBootImage) {
  TestRoot root;
  // /flash/var/pdb/foobar/version belongs to a package whose name only starts with foo, and
  // /etc/passwd is reached only through a path holding ..; both must survive.
  for (const char* path : {"/flash/bin/a", "/flash/etc/b c", "/flash/var/pdb/foo/files", "/flash/var/pdb/foo/image",
                           "/flash/bootimage", "/flash/var/pdb/foobar/version", "/etc/passwd"}) {
    root.write(path, "x");
  }
  PackageRecord r("foo");
  // bootImageFlag puts /flash/bootimage into this package's removal.
  r.headerFlags = bootImageFlag;
  r.action = actionUninstall;
  // /etc/b c is removed as /flash/etc/b c; /flash/missing does not exist and gets no change; the
  // .. entry leads to no removal.
  r.files = {"/flash/bin/a", "/etc/b c", "/flash/missing", "/flash/../etc/passwd"};

  Manifest manifest;
  // Written earlier in this run: the new version's metadata, and another package's.
  openStagedFile(manifest, dir + "version", 0, 0).close();
  openStagedFile(manifest, dir + "deps", 0, 0).close();
  openStagedFile(manifest, "/flash/var/pdb/foobar/version", 0, 0).close();
  ASSERT_EQ(root.list("/ram").size(), 3u);

  stagePackageRemoval(r, manifest, SharedFiles());

  // The package directory is removed as a whole, named with a trailing slash, and its image
  // separately; foo's staged version and deps are withdrawn.
  std::map<std::string, Change> expected = {
      {"/flash/bin/a", {ChangeKind::remove, ""}},
      {"/flash/etc/b c", {ChangeKind::remove, ""}},
      {"/flash/var/pdb/foo/", {ChangeKind::remove, ""}},
      {"/flash/var/pdb/foo/image", {ChangeKind::remove, ""}},
      {"/flash/bootimage", {ChangeKind::remove, ""}},
      {"/flash/var/pdb/foobar/version", manifest.changes.at("/flash/var/pdb/foobar/version")},
  };
  EXPECT_EQ(manifest.changes, expected);
  // Two of the three temporary files belonged to foo's withdrawn metadata; only foobar's remains.
  EXPECT_EQ(root.list("/ram").size(), 1u) << "withdrawn metadata leaves no temporary file";
  // Removal empties the record's file list and resets its action.
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(r.action, actionNone);

  ASSERT_EQ(commit(manifest), CommitResult::complete);
  EXPECT_FALSE(root.exists("/flash/var/pdb/foo"));
  EXPECT_FALSE(root.exists("/flash/bin/a"));
  EXPECT_FALSE(root.exists("/flash/etc/b c"));
  EXPECT_TRUE(root.exists("/etc/passwd"));
  EXPECT_TRUE(root.exists("/flash/var/pdb/foobar/version"));
}

TEST(StagePackageRemovalTest, BootImageStaysWhenLinkedElsewhereOrNotOwned) {
  struct Case {
    const char* name;
    uint32_t headerFlags;
    bool secondLink;
  } cases[] = {{"second hard link", bootImageFlag, true}, {"not a boot image package", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoot root;
    root.write("/flash/bootimage", "kernel");
    if (c.secondLink) {
      // A second hard link at /flash/boot2 gives the boot image a link count of two.
      ASSERT_EQ(::link(root.host("/flash/bootimage").c_str(), root.host("/flash/boot2").c_str()), 0);
    }
    PackageRecord r("foo");
    r.headerFlags = c.headerFlags;
    Manifest manifest;
    stagePackageRemoval(r, manifest, SharedFiles());
    // In both cases no change is staged for the boot image.
    EXPECT_EQ(manifest.changes.count("/flash/bootimage"), 0u);
  }
}

// A path that a package staying installed lists is not removed with the leaving package,
// however either list spells it; packages leaving together keep nothing for each other.
TEST(StagePackageRemovalTest, KeepsWhatAPackageStayingInstalledLists) {
  TestRoot root;
  for (const char* path : {"/flash/bin/mine", "/flash/bin/ours", "/flash/etc/spelt", "/flash/lib/both", "/flash/lib/theirs"}) {
    root.write(path, "x");
  }
  InstalledPackages installed;
  // Records sit behind unique_ptr, so each returned reference stays valid as later calls add more.
  auto add = [&](const char* name, std::set<std::string> files) -> PackageRecord& {
    installed.push_back(std::make_unique<PackageRecord>(name));
    for (const std::string& file : files) installed.back()->files.insert(file);
    return *installed.back();
  };
  // etc/spelt and /flash//etc/./spelt name the same file once their spellings are normalised.
  PackageRecord& leaving = add("leaving", {"/flash/bin/mine", "/flash/bin/ours", "etc/spelt", "/flash/lib/both"});
  PackageRecord& alsoLeaving = add("alsoLeaving", {"/flash/lib/both"});
  add("staying", {"/flash/bin/ours", "/flash//etc/./spelt", "/flash/lib/theirs"});

  // Built from every installed package and the set leaving together; members of that set keep
  // nothing for each other.
  const SharedFiles shared(installed, {&leaving, &alsoLeaving});
  Manifest manifest;
  stagePackageRemoval(leaving, manifest, shared);
  stagePackageRemoval(alsoLeaving, manifest, shared);
  std::set<std::string> removed;
  for (const auto& [target, change] : manifest.changes) {
    // Entries under /flash/var/ are package metadata and are left out, so only listed files are
    // compared.
    if (target.rfind("/flash/var/", 0) != 0) removed.insert(target);
  }
  // ours and spelt stay because staying lists them; both goes, since both packages listing it are
  // leaving.
  EXPECT_EQ(removed, (std::set<std::string>{"/flash/bin/mine", "/flash/lib/both"}));

  // One package leaving on its own: every other installed package counts.
  PackageRecord& alone = add("alone", {"/flash/lib/theirs", "/flash/lib/both"});
  Manifest single;
  // installed converts to a SharedFiles with no leaving set, so every other installed package
  // counts.
  stagePackageRemoval(alone, single, installed);
  EXPECT_EQ(single.changes.count("/flash/lib/theirs"), 0u);
  // leaving's list was emptied by its own removal above, so nothing lists both any more and it is
  // removed; theirs stays because staying lists it.
  EXPECT_EQ(single.changes.count("/flash/lib/both"), 1u) << "a removed package lists nothing any more";
}

}  // namespace
