// Signing test packages with the project's committed test keys.
#pragma once

#include "tests/support/testPackage.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace testsupport {

// The test key pairs of tests/keys (legacy and Ed25519).
const signer::SigningKeys& testKeys();
// Fills signature parts with the test keys: the 132-byte form for parts that long, the legacy
// 68-byte form for shorter ones.
pkgwriter::Signer testSigner();

// The whole file of a package, or of a bundle and each of its members, with 132-byte
// signatures made by the test keys.
std::string sign(TestPackage package);
std::string sign(TestBundle bundle);

// A final release's packed version: 7.16 is finalVersion(7, 16).
constexpr uint32_t finalVersion(unsigned major, unsigned minor, unsigned number = 0) {
  return (major << 24) | (minor << 16) | ('f' << 8) | number;
}

}  // namespace testsupport
