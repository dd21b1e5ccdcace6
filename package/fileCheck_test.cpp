// The check of a whole file before an upgrade installs it: its verdict, and the package a
// refusal names, for each layout the install transaction refuses.
#include "package/fileCheck.h"

#include <gtest/gtest.h>

#include <cstring>

#include "package/signature.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tests/support/testSource.h"

namespace package {
namespace {

using testsupport::finalVersion;
using testsupport::flipByte;
using testsupport::sign;
using testsupport::TestBundle;
using testsupport::TestPackage;
using testsupport::truncateTo;

// Checks the first 32 bytes of both built-in public keys (legacy and EdDSA) against the test
// signing keys; when either differs, every signature the test helpers make would be refused, so no
// verdict below could hold.
bool buildTrustsTheTestKeys() {
  const TrustedKeys& built = builtInKeys();
  const signer::SigningKeys& keys = testsupport::testKeys();
  return !std::memcmp(built.legacy, keys.legacyPublic.data(), 32) &&
         !std::memcmp(built.eddsa, keys.eddsaPublic.data(), 32);
}

// Each case is one file layout with the two checking options and the verdict expected; a refusal's
// named package is compared only when refused is non-empty.
TEST(FileCheckTest, VerdictsAndTheirNames) {
  if (!buildTrustsTheTestKeys()) GTEST_SKIP() << "this build trusts other keys";
  const uint32_t v = finalVersion(7, 16);
  const std::string loose = sign(TestPackage().name("tool").version(v).addFile("bin/a", "a"));
  // Returns a new builder on each call, so whole and bundleSigned come from the same two members
  // and differ only in the bundle signature part.
  auto bundle = [&] {
    return TestBundle()
        .name("sys")
        .version(v)
        .member(TestPackage().name("m1").version(v).addFile("bin/m1", "1"))
        .member(TestPackage().name("m2").version(v).addFile("bin/m2", "2"));
  };
  // whole carries member signatures but no bundle signature; bundleSigned ends with a bundle
  // signature part, and cutting partHeaderSize + 132 bytes (6 + 132) from it removes that part's
  // header and its 132-byte data.
  const std::string whole = sign(bundle());
  const std::string bundleSigned = sign(bundle().bundleSignature());
  // Only a 68-byte legacy signature, so it is accepted outside secure mode and refused in it.
  const std::string legacyOnly =
      TestPackage().name("old").version(0x07016203).signature(68).bytes(testsupport::testSigner());  // 7.1beta3
  struct Case {
    const char* name;
    std::string bytes;
    bool requiresBundleSignature;
    bool isSecureMode;
    FileCheck verdict;
    const char* refused;  // displayName of the package a refusal names
  } cases[] = {
      {"package", loose, false, false, FileCheck::accepted, ""},
      {"package, signature broken", flipByte(loose, loose.size() - 40), false, false, FileCheck::brokenPackage,
       "tool-7.16"},
      {"package, a part after its signature", loose + pkgwriter::part(partDeps, "xx"), false, false,
       FileCheck::brokenPackage, "tool-7.16"},
      {"package, cut in its header", truncateTo(loose, 20), false, false, FileCheck::unreadableHeader, ""},
      {"legacy signature", legacyOnly, false, false, FileCheck::accepted, ""},
      {"legacy signature, secure mode", legacyOnly, false, true, FileCheck::brokenPackage, "old-7.1beta3"},
      {"bundle", whole, false, false, FileCheck::accepted, ""},
      {"bundle, a member's signature broken", flipByte(whole, whole.size() - 1), false, false,
       FileCheck::brokenBundle, "sys-7.16"},
      {"bundle without members", sign(TestBundle().name("sys").version(v)), false, false, FileCheck::emptyBundle, ""},
      {"bundle cut before its end", truncateTo(bundleSigned, bundleSigned.size() - partHeaderSize - 132), false,
       false, FileCheck::brokenBundle, "sys-7.16"},
      {"bundle signature", bundleSigned, true, false, FileCheck::accepted, ""},
      {"bundle signature missing where required", whole, true, false, FileCheck::brokenBundle, "sys-7.16"},
      {"bundle, a part after its end", whole + pkgwriter::part(partFiles, ""), false, false,
       FileCheck::unreadableMember, ""},
  };
  // SCOPED_TRACE labels each failure with the case name, since all cases share these lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SourceKind::file makes the source a regular file, the kind the check reads to its end.
    testsupport::TestSource source(c.bytes, testsupport::SourceKind::file);
    FileCheckResult result = checkPackageFile(source.fd(), c.requiresBundleSignature, c.isSecureMode);
    EXPECT_EQ(result.verdict, c.verdict);
    // An empty refused string means the case names no package, so displayName is not compared.
    if (*c.refused) {
      EXPECT_EQ(displayName(result.refused), c.refused);
    }
  }
}

}  // namespace
}  // namespace package
