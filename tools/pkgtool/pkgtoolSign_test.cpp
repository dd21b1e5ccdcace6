// pkgtool keygen, sign, verify, and signing in build and bundle, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "crypto/digest.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testSource.h"
#include "tools/pkgtool/pkgtoolRun.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace {

// The test key file holds both the legacy and the EdDSA pair, with lines whose names start with
// "legacy-" for the former.
const std::string kTestKeys = INSTALLER_SOURCE_DIR "/tests/keys/test-signing.key";

using pkgtooltest::ErrorCase;
using pkgtooltest::Result;
using testsupport::readFile;

class PkgtoolSignTest : public pkgtooltest::PkgtoolFixture {
 protected:
  // Every test starts with a one-file tree to build from. It also gets legacy.key, a copy of the
  // test keys cut down to the legacy lines, for signing that can only give the 68-byte form.
  void SetUp() override {
    mkdir(path("tree").c_str(), 0755);
    mkdir(path("tree/etc").c_str(), 0755);
    write("tree/etc/config", "setting=1\n");
    // A key file with only the legacy pair of the test keys.
    std::ifstream in(kTestKeys);
    std::string line, legacy;
    while (std::getline(in, line)) {
      // rfind with start position 0 can only match at the beginning, so this keeps exactly the
      // lines that start with the prefix.
      if (line.rfind("legacy-", 0) == 0) legacy += line + "\n";
    }
    write("legacy.key", legacy);
  }

  // Builds name at version from the tree, with extra options.
  void build(const std::string& name, const std::string& version, const std::string& extra = "") {
    // extra goes before --output and the tree, so callers can add --key, --sha256 or
    // --signature-size. A failing build stops the test with pkgtool's error text.
    Result r = run("build --name " + name + " --version " + version + " " + extra + " --output " + path(name + ".npk") +
                   " " + path("tree"));
    ASSERT_EQ(0, r.status) << r.err;
  }
};

// Covers four things: a new private key file with mode 0600 whose public halves are printed as
// build settings, a refusal to overwrite an existing key file, and each of the two single-kind
// options.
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

  // The second keygen to the same path must fail with status 1 and leave the existing key byte for
  // byte unchanged.
  std::string before = readFile(path("new.key"));
  r = run("keygen --output " + path("new.key"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(before, readFile(path("new.key")));

  r = run("keygen --legacy-only --output " + path("legacy-new.key"));
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_TRUE(signer::readKeyFile(path("legacy-new.key"), keys));
  EXPECT_TRUE(keys.hasLegacy);
  EXPECT_FALSE(keys.hasEddsa);

  // To standard output: the key file alone.
  r = run("keygen --eddsa-only --output -");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_TRUE(signer::parseKeyFile(r.out, "standard output", keys));
  EXPECT_FALSE(keys.hasLegacy);
  EXPECT_TRUE(keys.hasEddsa);
}

// A build with both keys gets exactly one signature part in the 132-byte form, which verifies at
// level 2. A freshly generated key must not verify the same file.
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

// An unsigned 6.40 package and a SHA-256 7.16 package are both signed with only the legacy key.
// The legacy signature satisfies level 1 for the old package but not level 2 for the new one.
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

// The signed file replaces the package by a rename: a second name of the old file keeps the old
// bytes, so no moment ever shows a cut package; the permission bits stay.
TEST_F(PkgtoolSignTest, SignReplacesThePackageWholeAndKeepsItsMode) {
  // The hard link shares the inode with system.npk, so an in-place write would show up through
  // second-name.npk. Only a rename keeps its bytes unchanged.
  build("system", "7.16");
  std::string unsignedBytes = readFile(path("system.npk"));
  ASSERT_EQ(0, chmod(path("system.npk").c_str(), 0640));
  ASSERT_EQ(0, link(path("system.npk").c_str(), path("second-name.npk").c_str()));
  Result r = run("sign --key " + kTestKeys + " " + path("system.npk"));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(unsignedBytes, readFile(path("second-name.npk")));
  EXPECT_EQ(0, run("verify --key " + kTestKeys + " " + path("system.npk")).status);
  struct stat st;
  ASSERT_EQ(0, stat(path("system.npk").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  std::set<std::string> names;
  // The directory listing must be exactly the expected names, which proves no temporary file was
  // left beside the package.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(std::set<std::string>({"err", "legacy.key", "out", "second-name.npk", "system.npk", "tree"}), names);

  // From standard input to standard output.
  r = run("sign --key " + kTestKeys + " - < " + path("second-name.npk"));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(readFile(path("system.npk")), r.out);
  // "--key -" reads the key file from standard input while the package is named as a file.
  r = run("verify --key - " + path("system.npk") + " < " + kTestKeys);
  EXPECT_EQ(0, r.status) << r.err;
}

// Each file is reported in order, and a file that cannot be opened goes to standard error without
// stopping the others. One unverified or missing file makes the status 1, in text and in JSON,
// while a single good file gives 0.
TEST_F(PkgtoolSignTest, VerifyReportsEveryFileAsTextOrJson) {
  build("system", "7.16", "--key " + kTestKeys);
  build("plain", "7.16");
  std::string files = path("system.npk") + " " + path("plain.npk") + " " + path("missing.npk");
  Result r = run("verify --key " + kTestKeys + " " + files);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(path("system.npk") + ": system-7.16: verified: EdDSA signature, minimum level 2\n" + path("plain.npk") +
                ": plain-7.16: NOT verified: no signature part\n",
            r.out);
  EXPECT_EQ("pkgtool verify: cannot open " + path("missing.npk") + ": No such file or directory\n", r.err);

  r = run("verify --json --key " + kTestKeys + " " + files);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("{\"verified\": false,\n \"files\": [\n"
            "  {\"file\": \"" + path("system.npk") + "\", \"verified\": true, \"error\": null, \"packages\": ["
            "{\"name\": \"system\", \"version\": 118515200, \"versionText\": \"7.16\", \"verified\": true, "
            "\"form\": \"EdDSA\", \"minimumLevel\": 2, \"problem\": null}]},\n"
            "  {\"file\": \"" + path("plain.npk") + "\", \"verified\": false, \"error\": null, \"packages\": ["
            "{\"name\": \"plain\", \"version\": 118515200, \"versionText\": \"7.16\", \"verified\": false, "
            "\"form\": null, \"minimumLevel\": null, \"problem\": \"no signature part\"}]},\n"
            "  {\"file\": \"" + path("missing.npk") + "\", \"verified\": false, \"error\": \"cannot open " +
                path("missing.npk") + ": No such file or directory\", \"packages\": []}]}\n",
            r.out);
  r = run("verify --json --key " + kTestKeys + " " + path("system.npk"));
  EXPECT_EQ(0, r.status);

  // Only the first "-" reads standard input; the second is refused on standard error, and that
  // alone makes the status 1.
  r = run("verify --key " + kTestKeys + " - - < " + path("system.npk"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("-: system-7.16: verified: EdDSA signature, minimum level 2\n", r.out);
  EXPECT_EQ("pkgtool verify: standard input can be read only once\n", r.err);
}

// "pkgtool keys" prints the lines "installer --version" prints, for the build's keys or a key file's.
TEST_F(PkgtoolSignTest, KeysPrintFingerprintsInTheInstallersForm) {
  testsupport::RunOptions version;
  version.args = {"--version"};
  std::string installerVersion = testsupport::runInstaller(version).out;
  Result r = run("keys");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(installerVersion.substr(installerVersion.find('\n') + 1), r.out);

  signer::SigningKeys keys;
  ASSERT_TRUE(signer::readKeyFile(kTestKeys, keys));
  auto fingerprint = [](const signer::Key& key) {
    uint8_t digest[32];
    crypto::sha256(key.data(), key.size(), digest);
    return "SHA256:" + platform::hexText(digest, sizeof digest);
  };
  r = run("keys " + kTestKeys);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("legacy key " + fingerprint(keys.legacyPublic) + " (test key)\nEdDSA key " +
                fingerprint(keys.eddsaPublic) + " (test key)\n",
            r.out);
  ASSERT_EQ(0, run("keygen --eddsa-only --output " + path("other.key")).status);
  ASSERT_TRUE(signer::readKeyFile(path("other.key"), keys));
  // With more than one key file, each line is prefixed by its path. A legacy-only file still gets
  // the test-key marker for its legacy key.
  r = run("keys " + path("other.key") + " " + path("legacy.key"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(path("other.key") + ": EdDSA key " + fingerprint(keys.eddsaPublic) + "\n" + path("legacy.key") +
                ": legacy key SHA256:86a82c72714b0c16847d67c3daa599cade4af254c0b15f02ab713e84084b65f9 (test key)\n",
            r.out);
  // --public prints the public line of the key file's single kind, in the same form the public key
  // files below use.
  r = run("keys --public " + path("other.key"));
  EXPECT_EQ("eddsa-public " + platform::hexText(keys.eddsaPublic.data(), 32) + "\n", r.out);
}

// The public key files that are installed with the installer serve verify --key, one kind each.
TEST_F(PkgtoolSignTest, VerifyTakesPublicKeyFiles) {
  build("system", "7.16", "--key " + kTestKeys);
  write("legacy.pub", "# comment\nlegacy-public 931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f\n");
  write("eddsa.pub", "eddsa-public f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51\n");
  ASSERT_EQ(0, run("keygen --output " + path("other.key")).status);
  // Each case gives its key options, expected status and exact output. EdDSA alone is enough for
  // level 2 and legacy alone is not; a second file giving a kind already given is a usage failure
  // with nothing on standard output.
  struct Case {
    std::string keys;
    int status;
    std::string out, err;
  } cases[] = {
      {"--key " + path("legacy.pub") + " --key " + path("eddsa.pub"), 0,
       "system-7.16: verified: EdDSA signature, minimum level 2\n", ""},
      {"--key " + path("eddsa.pub"), 0, "system-7.16: verified: EdDSA signature, minimum level 2\n", ""},
      {"--key " + path("legacy.pub"), 1, "system-7.16: NOT verified: no valid signature for minimum level 2\n", ""},
      {"--key " + path("eddsa.pub") + " --key " + kTestKeys, 0,
       "system-7.16: verified: EdDSA signature, minimum level 2\n", ""},
      {"--key " + path("eddsa.pub") + " --key " + path("other.key"), 1, "",
       "pkgtool verify: " + path("other.key") + ": a second key of a kind another --key gave\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Result r = run("verify " + c.keys + " " + path("system.npk"));
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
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
  // Three slots means one per member plus the bundle's own signature, and the last slot must be
  // the bundle signature.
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
  // inspect must name type 26 with its form and the bundle digest, and list the bundle signature
  // among its digests.
  r = run("inspect " + path("set.npk"));
  EXPECT_NE(r.out.find("type 26 (bundle signature) length 132\n    132-byte form (legacy + EdDSA) over the bundle digest"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  bundle signature @"), std::string::npos) << r.out;

  // The scratch root gets the directories the installer writes into before any run.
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
  // The removed range starts right after the first member's signature data and ends after the
  // second member's signature data. This removes the second member whole while every other byte
  // keeps its place.
  size_t secondBegin = slots[0].dataOffset + slots[0].length;
  dropped.erase(secondBegin, slots[1].dataOffset + slots[1].length - secondBegin);
  // The file header's length field, little-endian at bytes 4 to 7, counts everything after the
  // 8-byte header. A 1000-byte result gets 992, stored as e0 03 00 00, so the bundle still parses
  // and only its bundle signature can catch the loss.
  uint32_t length = static_cast<uint32_t>(dropped.size() - 8);
  for (int i = 0; i < 4; ++i) dropped[4 + i] = static_cast<char>(length >> (8 * i));
  testsupport::RunResult refused = runInstaller({"-"}, dropped);
  // The refused bundle must leave no member installed; the first member's database entry is
  // checked.
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("ERROR: installation of set-7.16 failed: broken package"), std::string::npos)
      << refused.out;
  EXPECT_FALSE(root.exists("flash/var/pdb/first"));

  testsupport::RunResult installed = runInstaller({"-"}, bundle);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(root.readFile("flash/var/pdb/set/image"), bundle);
  // A run with no arguments stands for the next start. Both members must still be listed
  // afterwards, and the tree's file must be in place.
  ASSERT_EQ(runInstaller({}, "").status, 0);  // the next start keeps what the bundle installed
  testsupport::RunResult listing = runInstaller({"--show"}, "");
  EXPECT_NE(listing.out.find("first"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("second"), std::string::npos) << listing.out;
  EXPECT_EQ(root.readFile("flash/etc/config"), "setting=1\n");
}

// A single flipped bit in signed data must turn a verified package into an unverified one with the
// same level message, not an error.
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

}

// exists.key is empty but present, so keygen's refusal comes from the file existing, not from its
// contents.
TEST_F(PkgtoolSignTest, KeygenErrors) {
  write("exists.key", "");
  expectErrors({
      {"keygen", 2, "pkgtool keygen: --output is required\n"},
      {"keygen --output X extra", 2, "pkgtool keygen: unexpected argument 'extra'\n"},
      {"keygen --legacy-only --eddsa-only --output X", 2,
       "pkgtool keygen: --legacy-only and --eddsa-only exclude each other\n"},
      {"keygen --output " + path("exists.key"), 1,
       "pkgtool keygen: cannot create key file " + path("exists.key") + ": File exists\n"},
  });
}

TEST_F(PkgtoolSignTest, SignErrors) {
  build("system", "7.16");
  // cut.npk keeps only 30 bytes, which is past the file header but short of a whole package; text
  // is long enough for a header but is not a package. A key file with only a public line cannot
  // sign.
  write("cut.npk", readFile(path("system.npk")).substr(0, 30));
  write("text", "a text file that is long enough to hold a header\n");
  write("public.key", "legacy-public 931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f\n");
  expectErrors({
      {"sign " + path("system.npk"), 2, "pkgtool sign: --key is required\n"},
      {"sign --key " + kTestKeys, 2, "pkgtool sign: one package file expected\n"},
      {"sign --key " + kTestKeys + " --bogus " + path("system.npk"), 2, "pkgtool sign: unknown option --bogus\n"},
      {"sign --key /no/such.key " + path("system.npk"), 1,
       "pkgtool sign: cannot open /no/such.key: No such file or directory\n"},
      {"sign --key " + path("public.key") + " " + path("system.npk"), 1,
       "pkgtool sign: " + path("public.key") + ": no private key\n"},
      {"sign --key " + kTestKeys + " " + path("text"), 1, "pkgtool sign: " + path("text") + ": not a package file\n"},
      {"sign --key " + kTestKeys + " " + path("cut.npk"), 1,
       "pkgtool sign: " + path("cut.npk") + ": not a complete package file\n"},
  });
}

TEST_F(PkgtoolSignTest, VerifyErrors) {
  build("system", "7.16", "--key " + kTestKeys);
  std::string good = readFile(path("system.npk"));
  // The cut lands 50 bytes into the signature part's data, so the parts up to it are whole and
  // verify reports the file as cut short.
  write("cut.npk", good.substr(0, pkgwriter::signatureSlots(good).at(0).dataOffset + 50));
  expectErrors({
      {"verify", 2, "pkgtool verify: give one or more package files\n"},
      {"verify --key", 2, "pkgtool verify: option --key needs a value\n"},
      {"verify --key /no/such.key " + path("system.npk"), 1,
       "pkgtool verify: cannot open /no/such.key: No such file or directory\n"},
      {"verify --key " + kTestKeys + " " + path("cut.npk"), 1, "pkgtool verify: " + path("cut.npk") + ": cut short\n"},
  });
}

}  // namespace
