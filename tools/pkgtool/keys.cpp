// pkgtool keys: the fingerprints of the keys this build trusts or of key files, in the form
// installer --version prints, so that a release engineer can match a build to its key.
#include <cctype>
#include <iostream>

#include "crypto/digest.h"
#include "package/signature.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"

namespace pkgtool {

namespace {

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string keyLine(KeyKind kind, const uint8_t key[32]) {
  uint8_t digest[32];
  crypto::sha256(key, 32, digest);
  std::string hex = platform::hexText(key, 32);
  bool isTestKey = hex == lowercase(kind == KeyKind::legacy ? PKGTOOL_TEST_LEGACY_PUBKEY : PKGTOOL_TEST_EDDSA_PUBKEY);
  return std::string(kind == KeyKind::legacy ? "legacy" : "EdDSA") + " key SHA256:" +
         platform::hexText(digest, sizeof digest) + (isTestKey ? " (test key)" : "");
}

void printTrustedKeyLines(std::ostream& out) {
  const package::TrustedKeys& keys = package::builtInKeys();
  out << keyLine(KeyKind::legacy, keys.legacy) << "\n" << keyLine(KeyKind::eddsa, keys.eddsa) << "\n";
}

}  // namespace pkgtool
