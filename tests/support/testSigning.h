// Signing test packages with the project's committed test keys.
#pragma once

#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace testsupport {

// The test key pairs of tests/keys (legacy and Ed25519).
const signer::SigningKeys& testKeys();
// Fills signature parts with the test keys: the 132-byte form for parts that long, the legacy
// 68-byte form for shorter ones.
pkgwriter::Signer testSigner();

}  // namespace testsupport
