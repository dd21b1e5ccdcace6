// Signing test packages with the project's committed test keys.
#include "tests/support/testSigning.h"

#include <cstdlib>
#include <cstdio>

namespace testsupport {

const signer::SigningKeys& testKeys() {
  // A function-local static: the key file is read once, on the first call, and a file that cannot
  // be read aborts the run.
  static const signer::SigningKeys keys = [] {
    signer::SigningKeys loaded;
    if (!signer::readKeyFile(TESTSUPPORT_SOURCE_DIR "/tests/keys/test-signing.key", loaded)) std::abort();
    return loaded;
  }();
  return keys;
}

pkgwriter::Signer testSigner() {
  return [](const pkgwriter::SignatureSlot& slot) {
    // The keys are copied for each slot, so switching Ed25519 off for a short slot leaves the
    // shared keys unchanged.
    signer::SigningKeys keys = testKeys();
    if (slot.length < 132) keys.hasEddsa = false;  // room for the legacy form only
    std::vector<uint8_t> bytes = signer::signDigest(slot.digest, keys);
    return std::string(bytes.begin(), bytes.end());
  };
}

std::string sign(TestPackage package) { return package.signature(132).bytes(testSigner()); }

std::string sign(TestBundle bundle) {
  // The members get 132-byte parts too, so the signer fills each member's signature as well as the
  // bundle's.
  for (auto& member : bundle.layout.members) member.signatureSize = 132;
  return bundle.bytes(testSigner());
}

}  // namespace testsupport
