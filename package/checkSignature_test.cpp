// checkSignature on whole packages: built by the package writer, signed by the signer, read
// through a PackageStream from a file and from a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "package/header.h"
#include "package/signature.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSource.h"
#include "tools/signer/signer.h"

namespace package {
namespace {

using testsupport::SourceKind;
using testsupport::TestBundle;
using testsupport::TestPackage;
using pkgwriter::HashSelector;

// A legacy signature counts for this version but not for kLevel2Version.
// MinimumLevelDecidesAboutLegacySignatures expects minimumLevel 2 for a legacy-signed level-2
// package.
constexpr PackedVersion kLevel1Version = 0x07016203;  // 7.1beta3
constexpr PackedVersion kLevel2Version = 0x07016600;  // 7.1

// EXPECT_TRUE rather than ASSERT_TRUE: if the key file cannot be read, the test goes on with
// default keys and fails later on.
signer::SigningKeys testKeys() {
  signer::SigningKeys keys;
  EXPECT_TRUE(signer::readKeyFile(INSTALLER_SOURCE_DIR "/tests/keys/test-signing.key", keys));
  return keys;
}

// Each trusted key is the first 32 bytes of the matching public key.
TrustedKeys trustedFrom(const signer::SigningKeys& keys) {
  TrustedKeys trusted;
  std::memcpy(trusted.legacy, keys.legacyPublic.data(), 32);
  std::memcpy(trusted.eddsa, keys.eddsaPublic.data(), 32);
  return trusted;
}

// Signs each slot in the form its size asks for: the long form needs 132 bytes. A slot too
// small for any form gets the start of a legacy signature.
pkgwriter::Signer signerFor(const signer::SigningKeys& keys) {
  // The keys are captured by value, so the signer stays valid after the SigningKeys it was made
  // from is gone.
  return [keys](const pkgwriter::SignatureSlot& slot) {
    signer::SigningKeys fitting = keys;
    // For example, a 68-byte slot reads fewer than longSignatureSize bytes, so Ed25519 is dropped
    // and a legacy signature is made.
    if (signatureReadSize(slot.length) < longSignatureSize) fitting.hasEddsa = false;
    std::vector<uint8_t> part = signer::signDigest(slot.digest, fitting);
    // Cuts the signature to the slot. A 67-byte slot therefore holds a legacy signature missing
    // its last byte.
    part.resize(std::min<size_t>(part.size(), slot.length));
    return std::string(part.begin(), part.end());
  };
}

// Reads a package file as the install transaction does and checks every signature part met;
// with none, checks once at the end (where the stream stands on no part).
std::vector<SignatureCheck> checkAll(const std::string& bytes, SourceKind kind, const TrustedKeys& keys,
                                     bool hashing = true) {
  testsupport::TestSource source(bytes, kind);
  PackageStream stream(source.fd(), hashing, nullptr);
  // The wanted part types are given as raw numbers.
  for (int type : {1, 18, 20, 16, 3, 19, 17, 21, 4, 9}) stream.addWantedType(type);
  std::vector<SignatureCheck> checks;
  PackageRecord record;
  int type = stream.nextPart();
  while (type != -1) {
    if (type == partHeader || type == partBundle) {
      PackageRecord header;
      // A header that cannot be read ends the walk; if no signature was met before it, the final
      // check below still runs.
      if (!readHeader(header, stream)) break;
      // Only a member's own header becomes the record. A bundle header does not replace it, so
      // each signature is checked against the header of its member.
      if (type == partHeader) record = header;
      type = stream.currentType();
      // readHeader has already moved the stream on, so its current part is handled without calling
      // nextPart.
      continue;
    }
    if (type == partSignature) {
      checks.push_back(checkSignatureWith(stream, record, keys, false));
      EXPECT_EQ(partSignature, stream.currentType());  // still on the signature part
    }
    type = stream.nextPart();
  }
  // With no signature part met, the check runs where the stream stopped, which gives an unsigned
  // package a result to assert on.
  if (checks.empty()) checks.push_back(checkSignatureWith(stream, record, keys, false));
  return checks;
}

class CheckSignatureTest : public ::testing::TestWithParam<SourceKind> {
 protected:
  // Declared before trusted, which is built from it, so this order must be kept.
  signer::SigningKeys keys = testKeys();
  TrustedKeys trusted = trustedFrom(keys);

  signer::SigningKeys legacyOnly() const {
    signer::SigningKeys k = keys;
    k.hasEddsa = false;
    return k;
  }

  // The 3000-byte file makes the file container larger. The signature size sets the slot, and 0
  // leaves the package unsigned.
  static TestPackage package(PackedVersion version, size_t signatureSize, HashSelector selector) {
    return TestPackage()
        .name("system")
        .version(version)
        .dep("base", 0x07000000)
        .addFile("etc/config", std::string(3000, 'c'))
        .addFile("bin/tool", "binary")
        .selector(selector)
        .signature(signatureSize);
  }
};

TEST_P(CheckSignatureTest, SignedPackagesVerifyWithEveryDigestKind) {
  struct Case {
    const char* name;
    HashSelector selector;
    size_t size;
    bool withEddsa;
    PackedVersion version;
    SignatureForm form;
  } cases[] = {
      {"SHA-1, legacy", HashSelector::none, 68, false, kLevel1Version, SignatureForm::legacy},
      {"SHA-1, long form", HashSelector::none, 132, true, kLevel2Version, SignatureForm::eddsa},
      {"SHA-256 before the header, legacy", HashSelector::beforeHeader, 68, false, kLevel1Version, SignatureForm::legacy},
      {"SHA-256 before the header, long form", HashSelector::beforeHeader, 132, true, kLevel2Version, SignatureForm::eddsa},
      {"SHA-256 after the header, legacy", HashSelector::afterHeader, 68, false, kLevel1Version, SignatureForm::legacy},
      {"SHA-256 after the header, long form", HashSelector::afterHeader, 132, true, kLevel2Version, SignatureForm::eddsa},
      {"long part, extra bytes", HashSelector::none, 150, true, kLevel2Version, SignatureForm::eddsa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is signed with the Ed25519 key only when its slot and form call for it.
    std::string bytes = package(c.version, c.size, c.selector).bytes(signerFor(c.withEddsa ? keys : legacyOnly()));
    auto checks = checkAll(bytes, GetParam(), trusted);
    ASSERT_EQ(1u, checks.size());
    EXPECT_EQ(c.form, checks[0].form);
  }
}

TEST_P(CheckSignatureTest, MinimumLevelDecidesAboutLegacySignatures) {
  // A level-2 package that holds only a legacy signature.
  std::string level2 = package(kLevel2Version, 68, HashSelector::none).bytes(signerFor(legacyOnly()));
  auto checks = checkAll(level2, GetParam(), trusted);
  EXPECT_EQ(SignatureForm::none, checks[0].form);
  EXPECT_EQ(2, checks[0].minimumLevel);

  // A long signature whose Ed25519 half is broken: its legacy half counts at level 1 only.
  for (PackedVersion version : {kLevel1Version, kLevel2Version}) {
    std::string bytes = package(version, 132, HashSelector::none).bytes(signerFor(keys));
    size_t slot = pkgwriter::signatureSlots(bytes).at(0).dataOffset;
    // Flips the low bit of byte 100 of the 132-byte slot. The version then decides whether the
    // legacy half still passes.
    bytes[slot + 100] ^= 1;
    checks = checkAll(bytes, GetParam(), trusted);
    EXPECT_EQ(version == kLevel1Version ? SignatureForm::legacy : SignatureForm::none, checks[0].form);
  }
}

TEST_P(CheckSignatureTest, TamperedOrUnsignedPackagesAreRefused) {
  // (With the hash selector after the header, the digest would begin at the selector and
  // leave the header part uncovered; before it, everything from the header on counts.)
  TestPackage signedPackage = package(kLevel2Version, 132, HashSelector::beforeHeader);
  // Before the tampered cases, this file serves as the baseline that must verify.
  std::string good = signedPackage.bytes(signerFor(keys));
  size_t slot = pkgwriter::signatureSlots(good).at(0).dataOffset;
  struct Case {
    const char* name;
    std::string bytes;
    bool hashing;
  } cases[] = {
      {"a byte of the file container", testsupport::flipByte(good, slot - 40), true},
      {"a byte of the header part", testsupport::flipByte(good, 20), true},
      {"the signature part's own header", testsupport::flipByte(good, slot - 2), true},
      {"no signature part", package(kLevel2Version, 0, HashSelector::none).bytes(), true},
      {"67-byte signature part", package(kLevel1Version, 67, HashSelector::none).bytes(signerFor(legacyOnly())), true},
      {"cut inside the signature", testsupport::truncateTo(good, slot + 100), true},
      {"stream not hashing", good, false},
      {"another key's signature", package(kLevel2Version, 132, HashSelector::none).bytes([](const pkgwriter::SignatureSlot& s) {
         // Keys generated at run time, so they differ from the trusted ones.
         signer::SigningKeys other;
         EXPECT_TRUE(signer::generateKeys(other, true, true));
         std::vector<uint8_t> part = signer::signDigest(s.digest, other);
         return std::string(part.begin(), part.end());
       }), true},
  };
  // The untouched file verifies, so each refusal below comes from the change made in that case.
  EXPECT_EQ(SignatureForm::eddsa, checkAll(good, GetParam(), trusted)[0].form);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checks = checkAll(c.bytes, GetParam(), trusted, c.hashing);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(SignatureForm::none, checks[0].form);
  }
}

TEST_P(CheckSignatureTest, EveryBundleMemberHasItsOwnSignature) {
  TestBundle bundle;
  // The first member is signed in long form and the second in legacy form; the hash selector is
  // set on the bundle.
  bundle.member(package(kLevel2Version, 132, HashSelector::none).name("first"))
      .member(package(kLevel1Version, 68, HashSelector::none).name("second"))
      .selector(HashSelector::beforeHeader);
  std::string bytes = bundle.bytes(signerFor(keys));
  auto checks = checkAll(bytes, GetParam(), trusted);
  ASSERT_EQ(2u, checks.size());
  EXPECT_EQ(SignatureForm::eddsa, checks[0].form);
  EXPECT_EQ(SignatureForm::legacy, checks[1].form);

  // A signature that belongs to the other member does not verify.
  std::string swapped = bytes;
  auto slots = pkgwriter::signatureSlots(bytes);
  ASSERT_EQ(2u, slots.size());
  // Copies the first member's signature over the second member's 68-byte slot.
  std::memcpy(&swapped[slots[1].dataOffset], &bytes[slots[0].dataOffset], 68);
  checks = checkAll(swapped, GetParam(), trusted);
  EXPECT_EQ(SignatureForm::none, checks[1].form);
}

TEST_P(CheckSignatureTest, DefaultBuildTrustsTheTestKeys) {
  const TrustedKeys& built = builtInKeys();
  // The check needs the built-in keys to be the test keys; other builds skip it.
  if (std::memcmp(built.legacy, trusted.legacy, 32) || std::memcmp(built.eddsa, trusted.eddsa, 32)) {
    GTEST_SKIP() << "this build trusts other keys";
  }
  std::string bytes = package(kLevel2Version, 132, HashSelector::none).bytes(signerFor(keys));
  testsupport::TestSource source(bytes, GetParam());
  PackageStream stream(source.fd(), true, nullptr);
  for (int type : {1, 4, 9}) stream.addWantedType(type);
  PackageRecord record;
  ASSERT_EQ(partHeader, stream.nextPart());
  ASSERT_TRUE(readHeader(record, stream));
  // Moves forward until the stream stands on the signature part or the file ends; readHeader may
  // already have left it there.
  while (stream.currentType() != partSignature && stream.nextPart() != -1) {
  }
  EXPECT_TRUE(checkSignature(stream, record, false));
}

// Each test runs once from a regular file and once from a pipe, named after its source.
INSTANTIATE_TEST_SUITE_P(Sources, CheckSignatureTest, ::testing::Values(SourceKind::file, SourceKind::pipe),
                         [](const auto& info) { return std::string(testsupport::sourceName(info.param)); });

}  // namespace
}  // namespace package
