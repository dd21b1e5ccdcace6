// Unsigned bytes cannot change the installed set: every mutation of a signed package or bundle
// that no signature covers is installed by standard input and from the download directory,
// then the installer runs once more, and the tree is either as it was or as the unmodified
// file leaves it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "package/format.h"
#include "package/partWalker.h"
#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/tree.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::TreeSnapshot;

const uint32_t v1 = finalVersion(7, 15), v2 = finalVersion(7, 16), v3 = finalVersion(7, 17);

TestPackage package(const char* name, uint32_t version, const char* content) {
  return TestPackage().name(name).version(version).buildTime(1700000000).addFile(std::string("bin/") + name, content);
}

// The installed set every case starts from: the bundle "set" (alpha and beta) and the loose
// package "tool".
TestBundle firstSet() {
  TestBundle set = TestBundle().name("set").version(v1).member(package("alpha", v1, "a1")).member(package("beta", v1, "b1"));
  set.layout.imagePayload = "";
  return set;
}

// Its upgrade: alpha as installed (admission passes over it), beta newer, gamma new and
// installed disabled by default.
TestBundle secondSet() {
  TestBundle set = TestBundle()
                       .name("set")
                       .version(v2)
                       .member(package("alpha", v1, "a1"))
                       .member(package("beta", v2, "b2"))
                       .member(package("gamma", v2, "g2"))
                       .defaultDisabled("gamma");
  set.layout.imagePayload = "";
  return set;
}

struct PartAt {
  size_t offset;  // of the part header
  int type;
  uint32_t length;
  size_t end() const { return offset + package::partHeaderSize + length; }
};

std::vector<PartAt> partsOf(const std::string& file) {
  package::MemorySource source(file);
  package::PartWalker walker(source, false);
  std::vector<PartAt> parts;
  if (!walker.readFileHeader()) return parts;
  while (walker.next() == package::PartWalker::Step::part) {
    parts.push_back({static_cast<size_t>(walker.partOffset()), walker.type(), walker.length()});
  }
  return parts;
}

// The n-th part of the type (0 first).
PartAt nthPart(const std::string& file, int type, int n = 0) {
  for (const PartAt& p : partsOf(file)) {
    if (p.type == type && n-- == 0) return p;
  }
  ADD_FAILURE() << "no part of type " << type;
  return {0, 0, 0};
}

void putU32(std::string& file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
}

// The length field made to fit the file again.
std::string refit(std::string file) {
  putU32(file, package::fileLengthOffset, static_cast<uint32_t>(file.size() - package::fileHeaderSize));
  return file;
}

std::string renameBundle(std::string file, const char* name) {
  PartAt header = nthPart(file, package::partBundle);
  file.replace(header.offset + package::partHeaderSize + package::headerNameOffset, 3, name);
  return file;
}

std::string withBundleVersion(std::string file, uint32_t version) {
  putU32(file, nthPart(file, package::partBundle).offset + package::partHeaderSize + package::headerVersionOffset,
         version);
  return file;
}

std::string withMagic(std::string file, uint32_t magic) {
  putU32(file, package::fileMagicOffset, magic);
  return file;
}

std::string withLengthField(std::string file, uint32_t length) {
  putU32(file, package::fileLengthOffset, length);
  return file;
}

// The bytes of the n-th member, from its header part to the end of its signature part.
std::pair<size_t, size_t> memberRange(const std::string& file, int n) {
  PartAt header = nthPart(file, package::partHeader, n);
  PartAt signature = nthPart(file, package::partSignature, n);
  return {header.offset, signature.end()};
}

// A member that admission passes over (alpha: installed at that version), forged: other
// file data, its signature zeroed.
std::string forgeSkippedMember(const std::string& file) {
  TestPackage forged = package("alpha", v1, "forged!");
  forged.signature(132);
  std::string bytes = file;
  auto [begin, end] = memberRange(bytes, 0);
  bytes.replace(begin, end - begin, forged.parts());
  return refit(bytes);
}

// A signed package's parts after a bundle header of the installed loose package's name.
std::string bundleHeaderBefore(const std::string& signedPackage) {
  return pkgwriter::assemble({pkgwriter::part(package::partBundle, pkgwriter::headerData("tool", v2, 0, 0)),
                              pkgwriter::part(package::partImage, ""),
                              signedPackage.substr(package::fileHeaderSize)});
}

std::string dropMember(const std::string& file, int n) {
  auto [begin, end] = memberRange(file, n);
  std::string bytes = file;
  bytes.erase(begin, end - begin);
  return refit(bytes);
}

std::string insertBeforeMember(const std::string& file, int n, const std::string& part) {
  std::string bytes = file;
  bytes.insert(nthPart(file, package::partHeader, n).offset, part);
  return refit(bytes);
}

std::string withImage(const std::string& file, const std::string& payload) {
  PartAt image = nthPart(file, package::partImage);
  std::string bytes = file;
  bytes.replace(image.offset, image.end() - image.offset, pkgwriter::part(package::partImage, payload));
  return refit(bytes);
}

std::string withDefaultDisabled(const std::string& file, const std::vector<PackageRef>& list) {
  PartAt part = nthPart(file, package::partDefaultDisabled);
  std::string bytes = file;
  bytes.replace(part.offset, part.end() - part.offset,
                pkgwriter::part(package::partDefaultDisabled, pkgwriter::listData(list)));
  return refit(bytes);
}

enum class Way { standardInput, downloadDirectory };

class UnsignedBytesTest : public ::testing::Test {
 protected:
  // A root with the first set and the tool installed.
  void prepare(TempRoot& root) {
    for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
    ASSERT_EQ(install(root, sign(firstSet()), Way::standardInput).status, 0);
    ASSERT_EQ(install(root, sign(package("tool", v1, "t1")), Way::standardInput).status, 0);
  }

  RunResult run(const TempRoot& root, std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return testsupport::runInstaller(options);
  }

  RunResult install(const TempRoot& root, const std::string& bytes, Way way) {
    if (way == Way::standardInput) return run(root, {"-"}, bytes);
    EXPECT_TRUE(root.writeFile("rw/pckg/.download/file.npk", bytes));
    return run(root, {});
  }

  // The tree after installing bytes one way and running the installer once more. Stored
  // images hold the file as it was given, so only their presence is compared; the download
  // directory and the post-log are left out.
  TreeSnapshot after(const std::string& bytes, Way way, TreeSnapshot* before = nullptr) {
    TempRoot root;
    prepare(root);
    if (before) *before = tree(root);
    install(root, bytes, way);
    run(root, {});
    return tree(root);
  }

  static TreeSnapshot tree(const TempRoot& root) {
    TreeSnapshot t = testsupport::snapshotTree(root.path(), {"flash/postlog", "rw/pckg/.download"});
    for (auto& [path, entry] : t) {
      if (path.size() >= 6 && path.compare(path.size() - 6, 6, "/image") == 0) {
        entry.content = "(an image)";
        entry.size = 0;
      }
    }
    return t;
  }
};

TEST_F(UnsignedBytesTest, UnsignedBytesCannotChangeTheInstalledSet) {
  const std::string signedSet = sign(TestBundle(secondSet()).bundleSignature());
  const std::string memberSignedSet = sign(secondSet());
  const std::string signedTool = sign(package("tool", v2, "t2"));
  TestBundle namingTool = secondSet();
  namingTool.defaultDisabled("tool");

  struct Case {
    const char* name;
    std::string bytes;
    const std::string& original;
  } cases[] = {
      {"a bundle header put before a signed package", bundleHeaderBefore(signedTool), signedTool},
      {"bundle name", renameBundle(signedSet, "tes"), signedSet},
      {"bundle version", withBundleVersion(signedSet, v3), signedSet},
      {"length field of a signed bundle", withLengthField(signedSet, 1000), signedSet},
      {"length field of a bundle", withLengthField(memberSignedSet, 1000), memberSignedSet},
      {"length field of a package", withLengthField(signedTool, 40), signedTool},
      {"default-disabled list of a signed bundle", withDefaultDisabled(signedSet, {{"beta"}}), signedSet},
      {"default-disabled list naming a package outside the bundle", sign(namingTool), memberSignedSet},
      {"image part", withImage(signedSet, "payload"), signedSet},
      {"a part between members", insertBeforeMember(memberSignedSet, 1, pkgwriter::part(package::partNote, "x")),
       memberSignedSet},
      {"an unknown part between members", insertBeforeMember(memberSignedSet, 2, pkgwriter::part(77, "")),
       memberSignedSet},
      {"a skipped forged member", forgeSkippedMember(memberSignedSet), memberSignedSet},
      {"magic of a signed bundle", withMagic(signedSet, package::alternateMagic), signedSet},
      {"magic of a package", withMagic(signedTool, 0x12345678), signedTool},
      {"a member dropped", dropMember(signedSet, 1), signedSet},
  };
  std::map<std::pair<const std::string*, Way>, TreeSnapshot> unmodified;
  for (const Case& c : cases) {
    for (Way way : {Way::standardInput, Way::downloadDirectory}) {
      SCOPED_TRACE(testing::Message() << c.name << (way == Way::standardInput ? ", standard input" : ", download"));
      auto key = std::make_pair(&c.original, way);
      if (!unmodified.count(key)) unmodified[key] = after(c.original, way);
      TreeSnapshot before;
      TreeSnapshot result = after(c.bytes, way, &before);
      if (result != before && result != unmodified[key]) {
        ADD_FAILURE() << "the tree changed:\n" << testsupport::diffTrees(before, result)
                      << "and it differs from what the unmodified file gives:\n"
                      << testsupport::diffTrees(unmodified[key], result);
      }
    }
  }
}

// A bundle's default-disabled list decides the state of its own members only: a package it
// names outside the bundle stays enabled, and members it does not name are enabled.
TEST_F(UnsignedBytesTest, DefaultDisabledListNamingOtherPackagesDisablesNone) {
  TestBundle namingTool = secondSet();
  namingTool.defaultDisabled("tool");
  TreeSnapshot t = after(sign(namingTool), Way::standardInput);
  EXPECT_EQ(t["flash/bin/tool"].content, "t1");
  EXPECT_FALSE(t.count("flash/var/pdb/tool/disabled"));
  EXPECT_EQ(t["flash/x/gamma/bin/gamma"].content, "g2");
  EXPECT_EQ(t["flash/bin/beta"].content, "b2");
}

// The unmodified files themselves install, so the cases above fail for their mutation alone.
TEST_F(UnsignedBytesTest, UnmodifiedFilesInstallAndStayInstalled) {
  for (const std::string& bytes : {sign(TestBundle(secondSet()).bundleSignature()), sign(secondSet())}) {
    for (Way way : {Way::standardInput, Way::downloadDirectory}) {
      SCOPED_TRACE(way == Way::standardInput ? "standard input" : "download");
      TreeSnapshot t = after(bytes, way);
      EXPECT_EQ(t["flash/bin/beta"].content, "b2");
      EXPECT_EQ(t["flash/x/gamma/bin/gamma"].content, "g2");
      EXPECT_EQ(t["flash/bin/alpha"].content, "a1");
      EXPECT_EQ(t["flash/bin/tool"].content, "t1");
      EXPECT_TRUE(t.count("flash/var/pdb/set/image"));
    }
  }
}

}  // namespace
