// pkgtool keygen, sign, verify, and signing in build and bundle, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testSource.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace {

const std::string kTestKeys = INSTALLER_SOURCE_DIR "/tests/keys/test-signing.key";

struct Result {
  int status = -1;
  std::string out, err;
};

using testsupport::readFile;

class PkgtoolSignTest : public testing::Test {
 protected:
  void SetUp() override {
    mkdir(path("tree").c_str(), 0755);
    mkdir(path("tree/etc").c_str(), 0755);
    write("tree/etc/config", "setting=1\n");
    // A key file with only the legacy pair of the test keys.
    std::ifstream in(kTestKeys);
    std::string line, legacy;
    while (std::getline(in, line)) {
      if (line.rfind("legacy-", 0) == 0) legacy += line + "\n";
    }
    write("legacy.key", legacy);
  }

  Result run(const std::string& arguments) {
    std::string command = testsupport::shellCommand(PKGTOOL_PATH) + " " + arguments + " >" + path("out") + " 2>" + path("err");
    Result r;
    int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(path("out"));
    r.err = readFile(path("err"));
    return r;
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name), std::ios::binary) << text; }

  // Builds name at version from the tree, with extra options.
  void build(const std::string& name, const std::string& version, const std::string& extra = "") {
    Result r = run("build --name " + name + " --version " + version + " " + extra + " --output " + path(name + ".npk") +
                   " " + path("tree"));
    ASSERT_EQ(0, r.status) << r.err;
  }

  testsupport::TempDir dir;
};

TEST_F(PkgtoolSignTest, KeygenWritesAPrivateKeyFileOnceAndPrintsTheBuildSettings) {
  Result r = run("keygen --output " + path("new.key"));
  ASSERT_EQ(0, r.status) << r.err;
  struct stat st;
  ASSERT_EQ(0, stat(path("new.key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  signer::SigningKeys keys;
  ASSERT_TRUE(signer::readKeyFile(path("new.key"), keys));
  EXPECT_EQ("INSTALLER_LEGACY_PUBKEY=" + platform::hexText(keys.legacyPublic.data(), 32) + "\n" +
                "INSTALLER_EDDSA_PUBKEY=" + platform::hexText(keys.eddsaPublic.data(), 32) + "\n",
            r.out);

  std::string before = readFile(path("new.key"));
  r = run("keygen --output " + path("new.key"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(before, readFile(path("new.key")));

  r = run("keygen --legacy-only --output " + path("legacy-new.key"));
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_TRUE(signer::readKeyFile(path("legacy-new.key"), keys));
  EXPECT_TRUE(keys.hasLegacy);
  EXPECT_FALSE(keys.hasEddsa);
}

TEST_F(PkgtoolSignTest, BuildWithKeySignsAndVerifyTellsFormAndLevel) {
  build("system", "7.16", "--key " + kTestKeys);
  Result r = run("verify --key " + kTestKeys + " " + path("system.npk"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("system-7.16: verified: EdDSA signature, minimum level 2\n", r.out);
  ASSERT_EQ(1u, pkgwriter::signatureSlots(readFile(path("system.npk"))).size());
  EXPECT_EQ(132u, pkgwriter::signatureSlots(readFile(path("system.npk")))[0].length);

  // Another key's verdict.
  ASSERT_EQ(0, run("keygen --output " + path("other.key")).status);
  r = run("verify --key " + path("other.key") + " " + path("system.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("system-7.16: NOT verified: no valid signature for minimum level 2\n", r.out);
}

TEST_F(PkgtoolSignTest, LegacySignaturesCountOnlyWhereTheLevelAllowsThem) {
  build("old", "6.40");
  build("new", "7.16", "--sha256");
  Result r = run("verify --key " + kTestKeys + " " + path("old.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("old-6.40: NOT verified: no signature part\n", r.out);

  for (const char* name : {"old", "new"}) {
    r = run("sign --key " + path("legacy.key") + " " + path(std::string(name) + ".npk"));
    ASSERT_EQ(0, r.status) << r.err;
  }
  r = run("verify --key " + kTestKeys + " " + path("old.npk"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("old-6.40: verified: legacy signature, minimum level 1\n", r.out);
  r = run("verify --key " + kTestKeys + " " + path("new.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("new-7.16: NOT verified: no valid signature for minimum level 2\n", r.out);

  // Signing again with both keys keeps the 68-byte part: the legacy form is all it holds.
  r = run("sign --key " + kTestKeys + " --output " + path("resigned.npk") + " " + path("new.npk"));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(68u, pkgwriter::signatureSlots(readFile(path("resigned.npk"))).at(0).length);
}

TEST_F(PkgtoolSignTest, BundleSignsEveryMember) {
  build("first", "7.16");
  build("second", "6.40", "--signature-size 68");
  Result r = run("bundle --name set --version 7.16 --sha256 --key " + kTestKeys + " --output " + path("set.npk") +
                 " " + path("first.npk") + " " + path("second.npk"));
  ASSERT_EQ(0, r.status) << r.err;
  r = run("verify --key " + kTestKeys + " " + path("set.npk"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("first-7.16: verified: EdDSA signature, minimum level 2\n"
            "second-6.40: verified: legacy signature, minimum level 1\n",
            r.out);
  auto slots = pkgwriter::signatureSlots(readFile(path("set.npk")));
  ASSERT_EQ(3u, slots.size());
  EXPECT_TRUE(slots[0].sha256);
  EXPECT_TRUE(slots[1].sha256);
  EXPECT_TRUE(slots[2].isBundleSignature);  // the bundle signature follows the last member
}

// A bundle made with the defaults installs and stays installed across the next start; its
// bundle signature is checked, shown by inspect, and a member dropped from it is refused.
TEST_F(PkgtoolSignTest, SignedBundleInstallsStaysAndCannotLoseAMember) {
  build("first", "7.16");
  build("second", "7.16");
  Result r = run("bundle --name set --version 7.16 --key " + kTestKeys + " --output " + path("set.npk") + " " +
                 path("first.npk") + " " + path("second.npk"));
  ASSERT_EQ(0, r.status) << r.err;
  r = run("inspect " + path("set.npk"));
  EXPECT_NE(r.out.find("type 26 (bundle signature) length 132\n    132-byte form (legacy + EdDSA) over the bundle digest"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  bundle signature @"), std::string::npos) << r.out;

  testsupport::TempRoot root;
  for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) ASSERT_TRUE(root.makeDir(dir));
  auto runInstaller = [&](std::vector<std::string> args, const std::string& input) {
    testsupport::RunOptions options;
    options.args = {"-r", root.path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return testsupport::runInstaller(options);
  };
  std::string bundle = readFile(path("set.npk"));
  // The second member's header through its signature part, and the length field to match.
  auto slots = pkgwriter::signatureSlots(bundle);
  ASSERT_EQ(3u, slots.size());
  std::string dropped = bundle;
  size_t secondBegin = slots[0].dataOffset + slots[0].length;
  dropped.erase(secondBegin, slots[1].dataOffset + slots[1].length - secondBegin);
  uint32_t length = static_cast<uint32_t>(dropped.size() - 8);
  for (int i = 0; i < 4; ++i) dropped[4 + i] = static_cast<char>(length >> (8 * i));
  testsupport::RunResult refused = runInstaller({"-"}, dropped);
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("ERROR: installation of set-7.16 failed: broken package"), std::string::npos)
      << refused.out;
  EXPECT_FALSE(root.exists("flash/var/pdb/first"));

  testsupport::RunResult installed = runInstaller({"-"}, bundle);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(root.readFile("flash/var/pdb/set/image"), bundle);
  ASSERT_EQ(runInstaller({}, "").status, 0);  // the next start keeps what the bundle installed
  testsupport::RunResult listing = runInstaller({"--show"}, "");
  EXPECT_NE(listing.out.find("first"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("second"), std::string::npos) << listing.out;
  EXPECT_EQ(root.readFile("flash/etc/config"), "setting=1\n");
}

TEST_F(PkgtoolSignTest, DamagedFilesAreNotVerified) {
  build("system", "7.16", "--key " + kTestKeys);
  std::string good = readFile(path("system.npk"));
  size_t signature = pkgwriter::signatureSlots(good).at(0).dataOffset;

  std::string tampered = good;
  tampered[signature - 20] ^= 1;  // inside the file container
  write("tampered.npk", tampered);
  Result r = run("verify --key " + kTestKeys + " " + path("tampered.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("system-7.16: NOT verified: no valid signature for minimum level 2\n", r.out);

  write("cut.npk", good.substr(0, signature + 50));
  r = run("verify --key " + kTestKeys + " " + path("cut.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("pkgtool verify: " + path("cut.npk") + ": truncated or not a package file\n", r.err);

  r = run("sign --key " + kTestKeys + " " + path("cut.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("not a complete package file")) << r.err;
}

}  // namespace
