// The commit record: its text round trip, its damage, and finishing a commit from it.
#include "staging/commitRecord.h"

#include <gtest/gtest.h>

#include "platform/fileSystem.h"
#include "tests/support/tempRoot.h"
#include "tests/support/tree.h"

namespace {

using testsupport::TempRoot;

Manifest sample() {
  Manifest m;
  putChange(m, "/flash/var/pdb/tool/", Change{ChangeKind::remove, ""});
  putChange(m, "/flash/var/pdb/tool/version", Change{ChangeKind::stagedMove, "/flash/var/pdb/tool/tmpA1b2C3"});
  putChange(m, "/flash/var/pdb/tool/files", Change{ChangeKind::move, "/ram/tmpZZZZZZ"});
  putChange(m, "/flash/bin/a b\\c", Change{ChangeKind::move, "/flash/bin/tmp 1\n2"});
  putChange(m, "/flash/bin/link", Change{ChangeKind::link, "/flash/bin/a b\\c"});
  putChange(m, "/flash/bin", Change{ChangeKind::move, "/flash/bin"});  // a source equal to its target
  return m;
}

TEST(CommitRecordTest, TextRoundTripsEveryChangeAndCostsLittleMoreThanTheNames) {
  Manifest m = sample();
  putChange(m, "/flash/odd", Change{static_cast<ChangeKind>(2), "/never"});  // no kind: left out
  std::string text = encodeCommitRecord(m);
  Manifest back;
  ASSERT_TRUE(decodeCommitRecord(text, back));
  m.changes.erase("/flash/odd");
  for (const auto& [target, change] : m.changes) {
    if (change.kind == ChangeKind::stagedMove) m.changes.insert_or_assign(target, Change{ChangeKind::move, change.source});
  }
  EXPECT_EQ(back.changes, m.changes);

  // Paths shared with the line before, and a source's directory shared with its target, are
  // not written again: an upgrade of a package of three files takes a few hundred bytes.
  Manifest upgrade;
  for (const char* name : {"bin/tool", "etc/tool.conf", "lib/libtool.so"}) {
    putChange(upgrade, std::string("/flash/") + name,
              Change{ChangeKind::stagedMove, platform::parentDir(std::string("/flash/") + name) + "/tmpAbCdEf"});
  }
  for (const char* name : {"version", "deps", "files", "disabled", "enabled"}) {
    putChange(upgrade, std::string("/flash/var/pdb/tool/") + name,
              Change{ChangeKind::stagedMove, "/flash/var/pdb/tool/tmpAbCdEf"});
  }
  putChange(upgrade, "/flash/lib/old.so", Change{ChangeKind::remove, ""});
  putChange(upgrade, "/flash/PCKGS_CHANGED", Change{ChangeKind::stagedMove, "/flash/tmpAbCdEf"});
  EXPECT_LT(encodeCommitRecord(upgrade).size(), 350u) << encodeCommitRecord(upgrade);
}

// A record cut short anywhere, or with any byte changed, is no record: nothing of it is used.
TEST(CommitRecordTest, RecordCutShortOrDamagedIsNoRecord) {
  const std::string text = encodeCommitRecord(sample());
  for (size_t size = 0; size < text.size(); ++size) {
    Manifest back;
    EXPECT_FALSE(decodeCommitRecord(text.substr(0, size), back)) << "cut at " << size;
    EXPECT_TRUE(back.empty());
  }
  for (size_t at = 0; at < text.size(); ++at) {
    std::string damaged = text;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
    Manifest back;
    EXPECT_FALSE(decodeCommitRecord(damaged, back)) << "byte " << at;
    EXPECT_TRUE(back.empty());
  }
  Manifest back;
  EXPECT_FALSE(decodeCommitRecord(text + text, back));
}

class InterruptedCommitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.makeDir("flash/var/pdb")); }

  void writeRecord(const Manifest& changes) {
    ASSERT_TRUE(root.writeFile("flash/var/pdb/.commit", encodeCommitRecord(changes), 0600));
  }

  TempRoot root;
  platform::RealFileSystem files{root.path()};
  platform::ScopedFileSystem scope{files};
  platform::StringSink errors;  // what a commit prints on standard error
};

// Where the commit stopped is read from the tree: a move whose source is gone was made, and
// a removal or link at or above its target came before it and is not made again. Here a
// directory "lib" had become a file and the file "lib/x" had gone before it; the power was
// lost before "z" moved.
TEST_F(InterruptedCommitTest, RecordIsCarriedOutFromWhereTheCommitStopped) {
  ASSERT_TRUE(root.writeFile("flash/lib/x", "new x"));
  ASSERT_TRUE(root.writeFile("flash/tmpZzzzzz", "new z"));
  ASSERT_TRUE(root.writeFile("flash/gone", "removed before the cut, made again"));
  Manifest changes;
  putChange(changes, "/flash/lib", Change{ChangeKind::remove, ""});
  putChange(changes, "/flash/lib/x", Change{ChangeKind::move, "/flash/tmpXxxxxx"});
  putChange(changes, "/flash/gone", Change{ChangeKind::remove, ""});
  putChange(changes, "/flash/z", Change{ChangeKind::move, "/flash/tmpZzzzzz"});
  putChange(changes, "/flash/l", Change{ChangeKind::link, "/flash/z"});
  writeRecord(changes);
  const std::vector<std::string> record = {"flash/var/pdb/.commit"};
  testsupport::TreeSnapshot before = testsupport::snapshotTree(root.path(), record);

  EXPECT_TRUE(completeInterruptedCommit(errors));
  const testsupport::TreeSnapshot finished = testsupport::snapshotTree(root.path(), record);
  EXPECT_EQ(testsupport::diffTrees(before, finished),
            "- flash/gone: file 0644 \"removed before the cut, made again\"\n"
            "+ flash/l: link -> /flash/z\n"
            "- flash/tmpZzzzzz: file 0644 \"new z\"\n"
            "+ flash/z: file 0644 \"new z\"\n");
  // The record stays until the start-up is done: carried out again, it changes nothing.
  EXPECT_TRUE(completeInterruptedCommit(errors));
  EXPECT_EQ(testsupport::diffTrees(finished, testsupport::snapshotTree(root.path(), record)), "");
  EXPECT_FALSE(endCommitRecord(false));
  EXPECT_FALSE(root.exists("flash/var/pdb/.commit"));
  EXPECT_FALSE(completeInterruptedCommit(errors));
}

// The empty record of a run that has staged files, or one cut short while it was written,
// leaves everything as it is.
TEST_F(InterruptedCommitTest, EmptyOrTornRecordChangesNothing) {
  ASSERT_TRUE(root.writeFile("flash/a", "a"));
  Manifest changes;
  putChange(changes, "/flash/a", Change{ChangeKind::remove, ""});
  for (std::string text : {std::string(), encodeCommitRecord(changes).substr(0, 30)}) {
    ASSERT_TRUE(root.writeFile("flash/var/pdb/.commit", text));
    testsupport::TreeSnapshot before = testsupport::snapshotTree(root.path());
    EXPECT_FALSE(completeInterruptedCommit(errors));
    EXPECT_EQ(testsupport::diffTrees(before, testsupport::snapshotTree(root.path())), "");
  }
}

// The empty record marks a run from its first staged file to its end; it stays while a saved
// Manifest refers to staged files, and a commit of that saved Manifest takes it away.
TEST_F(InterruptedCommitTest, StagingMarksTheRunUntilItsEnd) {
  ASSERT_TRUE(root.makeDir("ram"));
  Manifest first;
  markStaging(first);
  EXPECT_EQ(root.readFile("flash/var/pdb/.commit"), "");
  finishStaging(first);
  EXPECT_FALSE(root.exists("flash/var/pdb/.commit"));

  Manifest safe;
  markStaging(safe);
  ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/x /flash/tmpXxxxxx\n"));
  finishStaging(safe);
  EXPECT_TRUE(root.exists("flash/var/pdb/.commit"));
  // Another run's commit meanwhile leaves the mark in place.
  ASSERT_TRUE(root.writeFile("flash/tmpYyyyyy", "y"));
  Manifest other;
  putChange(other, "/flash/y", Change{ChangeKind::stagedMove, "/flash/tmpYyyyyy"});
  EXPECT_EQ(commitManifest(other, errors, nullptr), CommitResult::complete);
  EXPECT_EQ(root.readFile("flash/var/pdb/.commit"), "");
  // The saved Manifest's own commit ends it.
  ASSERT_TRUE(root.writeFile("flash/tmpXxxxxx", "x"));
  Manifest saved;
  ASSERT_TRUE(readManifest(saved, "/ram/MANIFEST"));
  EXPECT_EQ(commitManifest(saved, errors, nullptr), CommitResult::complete);
  EXPECT_FALSE(root.exists("flash/var/pdb/.commit"));
  EXPECT_EQ(root.readFile("flash/x"), "x");
}

}  // namespace
