// Damaged package files against a root that has the previous version installed: every
// truncation and a few hundred single-byte corruptions of a valid signed loose package and of
// a valid signed bundle. Every run must end by itself without a signal; a run that fails must
// leave the tree exactly as it was (the post-log aside), and a run that succeeds must give the
// tree the undamaged package gives. The one exception is a byte that no signature covers (the
// file header and a bundle's own header-level parts): the format cannot tell such a change,
// so there only a clean end is required.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16);


TestPackage tool(uint32_t v) { return TestPackage().name("tool").version(v).buildTime(1700000000); }
TestPackage member(const char* name, uint32_t v) {
  return TestPackage().name(name).version(v).addFile(std::string("bin/") + name, name + std::to_string(v >> 16));
}
TestBundle bundle(uint32_t v, std::vector<const char*> members) {
  TestBundle b = TestBundle().name("set").version(v);
  b.layout.imagePayload = "";
  for (const char* name : members) b.member(member(name, v));
  return b;
}

// The first byte that some signature covers: everything before it is the file header and, for
// a bundle, its own header-level parts.
size_t firstSignedByte(const std::string& file) {
  std::vector<pkgwriter::SignatureSlot> slots = pkgwriter::signatureSlots(file);
  return slots.empty() ? file.size() : slots.front().digestBegin;
}

// One damaged file: what was done to it, and where.
struct Variant {
  std::string description;
  std::string bytes;
  size_t changedOffset;  // the changed byte; for a truncation, the new length
  bool truncated;
};

std::vector<Variant> variants(const std::string& good, size_t corruptions) {
  std::vector<Variant> out;
  for (size_t length = 0; length < good.size(); ++length) {
    out.push_back({"truncated to " + std::to_string(length), testsupport::truncateTo(good, length), length, true});
  }
  // Deterministic offsets spread over the whole file, each with one of a few kinds of change.
  uint32_t state = 12345;
  for (size_t i = 0; i < corruptions; ++i) {
    state = state * 1103515245u + 12345u;
    size_t offset = (i * good.size()) / corruptions + (state >> 16) % 3;
    offset = std::min(offset, good.size() - 1);
    std::string bytes = good;
    const uint8_t original = static_cast<uint8_t>(bytes[offset]);
    uint8_t changed;
    switch (i % 4) {
      case 0: changed = original ^ 0xFF; break;
      case 1: changed = original ^ static_cast<uint8_t>(1u << ((state >> 8) % 8)); break;
      case 2: changed = original == 0 ? 0x80 : 0; break;
      default: changed = original == 0xFF ? 0x7F : 0xFF; break;
    }
    bytes[offset] = static_cast<char>(changed);
    char text[64];
    std::snprintf(text, sizeof text, "byte %zu 0x%02x -> 0x%02x", offset, original, changed);
    out.push_back({text, std::move(bytes), offset, false});
  }
  return out;
}

// The tree a package gives, had it been given as bytes: a stored image is the file as it came
// (a byte the signature check does not read, such as the legacy half of a long signature,
// shows there and nowhere else).
TreeSnapshot keptAs(TreeSnapshot tree, const std::string& good, const std::string& bytes) {
  for (auto& [path, entry] : tree) {
    if (entry.type == 'f' && entry.content == good) {
      entry.content = bytes;
      entry.size = bytes.size();
    }
  }
  return tree;
}

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  }

  RunResult install(const std::string& bytes) {
    RunOptions options;
    options.args = {"-r", root.path(), "-"};
    options.input = bytes;
    options.timeoutSeconds = 20;
    return testsupport::runInstaller(options);
  }
  TreeSnapshot tree() const { return testsupport::snapshotTree(root.path(), {"flash/postlog"}); }

  // Runs every variant of good on the root as it stands now, restoring it after each run that changed it.
  void runVariants(const std::string& good, size_t corruptions) {
    const TreeSnapshot before = tree();
    RunResult goodRun = install(good);
    ASSERT_EQ(goodRun.status, 0) << goodRun.out;
    const TreeSnapshot goodTree = tree();
    ASSERT_NE(testsupport::diffTrees(before, goodTree), "");
    ASSERT_TRUE(testsupport::restoreTree(root.path(), before));

    const size_t unsignedEnd = firstSignedByte(good);
    int failures = 0;
    const std::vector<Variant> all = variants(good, corruptions);
    RecordProperty("variants", static_cast<int>(all.size()));
    for (const Variant& variant : all) {
      RunResult r = install(variant.bytes);
      const bool unsignedByte = !variant.truncated && variant.changedOffset < unsignedEnd;
      TreeSnapshot after = tree();
      std::string problem;
      if (r.timedOut) {
        problem = "did not end by itself";
      } else if (r.status >= 128) {
        problem = "ended by signal " + std::to_string(r.status - 128);
      } else if (r.status == 0 && !unsignedByte && after != keptAs(goodTree, good, variant.bytes)) {
        problem = "succeeded with a tree the good package does not give:\n" + testsupport::diffTrees(goodTree, after);
      } else if (r.status != 0 && after != before) {
        problem = "failed (" + std::to_string(r.status) + ") but changed the tree:\n" + testsupport::diffTrees(before, after);
      }
      if (!problem.empty()) {
        ADD_FAILURE() << variant.description << ": " << problem << "\n" << r.out << r.err;
        if (++failures >= 5) return;
      }
      if (after != before) {
        ASSERT_TRUE(testsupport::restoreTree(root.path(), before));
      }
    }
  }

  TempRoot root;
};

TEST_F(RobustnessTest, DamagedLoosePackageFailsCleanlyAndChangesNothing) {
  ASSERT_EQ(install(sign(tool(v1).addFile("bin/tool", "tool 1").addFile("etc/old", "old"))).status, 0);
  runVariants(sign(tool(v2).conflict("other").addFile("bin/tool", "tool 2").addFile("etc/new", "new", 0100600)), 160);
}

TEST_F(RobustnessTest, DamagedBundleFailsCleanlyAndChangesNothing) {
  ASSERT_EQ(install(sign(bundle(v1, {"core", "gone"}))).status, 0);
  TestBundle next = bundle(v2, {"core", "extra"});
  next.defaultDisabled("extra");
  runVariants(sign(next), 160);
}

// Each member's signature covers that member only: a bundle cut short right after a whole
// member would pass for a smaller bundle and drop the members it lost.
TEST_F(RobustnessTest, BundleCutBetweenMembersIsBroken) {
  ASSERT_EQ(install(sign(bundle(v1, {"core", "kept"}))).status, 0);
  const TreeSnapshot before = tree();
  std::string good = sign(bundle(v2, {"core", "kept"}));
  std::vector<pkgwriter::SignatureSlot> members = pkgwriter::signatureSlots(good);
  ASSERT_EQ(members.size(), 2u);
  RunResult r = install(testsupport::truncateTo(good, members[1].digestBegin));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("ERROR: installation of set-7.16 failed: broken package\n"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::diffTrees(before, tree()), "");
}

}  // namespace
