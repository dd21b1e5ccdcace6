// pkgtool keys: the fingerprints of the keys this build trusts or of key files, in the form
// installer --version prints, so that a release engineer can match a build to its key.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <iostream>
#include <sstream>

#include "crypto/digest.h"
#include "package/signature.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

// This text is printed to standard output on --help, before any key is read.
const char* keysHelp = R"help(usage: pkgtool keys [--public] [FILE...]

Prints the fingerprint of each public key of the key files given, or of the two keys this
build trusts when no file is given, one line per key:

  legacy key SHA256:<64 hex>
  EdDSA key SHA256:<64 hex> (test key)

the SHA-256 of the key's 32 bytes, "(test key)" for the project's published test keys: the
lines 'installer --version' prints, so that an installer can be matched to the key that signs
for it. A FILE is a key file, private or public ("-": standard input); with several files each
line is led by the file's name.

  --public   print the public key file instead (the "legacy-public" and "eddsa-public"
             lines that 'pkgtool verify --key' takes), to hand the keys to those who verify
)help";

// No option takes a value; --public is the only flag.
const OptionSpec keysOptions = {{}, {"public"}};

// lead is empty or "PATH: ". A key set lacking one of the two keys prints only the other's line.
void printKeys(std::ostream& out, const signer::PublicKeys& keys, const std::string& lead) {
  if (keys.hasLegacy) out << lead << keyLine(KeyKind::legacy, keys.legacy.data()) << "\n";
  if (keys.hasEddsa) out << lead << keyLine(KeyKind::eddsa, keys.eddsa.data()) << "\n";
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The fingerprint hashes the 32 key bytes. The test-key check instead compares the key's own hex
// with the configured test public key, lowercased first, so a constant written in capitals still
// matches.
std::string keyLine(KeyKind kind, const uint8_t key[32]) {
  uint8_t digest[32];
  crypto::sha256(key, 32, digest);
  std::string hex = platform::hexText(key, 32);
  bool isTestKey = hex == lowercase(kind == KeyKind::legacy ? PKGTOOL_TEST_LEGACY_PUBKEY : PKGTOOL_TEST_EDDSA_PUBKEY);
  return std::string(kind == KeyKind::legacy ? "legacy" : "EdDSA") + " key SHA256:" +
         platform::hexText(digest, sizeof digest) + (isTestKey ? " (test key)" : "");
}

// The built-in keys are copied into the signer's key type with both marked present. Printing and
// the public key file text then take the same paths as keys read from files.
signer::PublicKeys trustedKeys() {
  const package::TrustedKeys& trusted = package::builtInKeys();
  signer::PublicKeys keys;
  keys.hasLegacy = keys.hasEddsa = true;
  std::copy(std::begin(trusted.legacy), std::end(trusted.legacy), keys.legacy.begin());
  std::copy(std::begin(trusted.eddsa), std::end(trusted.eddsa), keys.eddsa.begin());
  return keys;
}

void printTrustedKeyLines(std::ostream& out) { printKeys(out, trustedKeys(), ""); }

bool readPublicKeys(const std::string& path, signer::PublicKeys& keys, std::string& error) {
  std::string text;
  if (!readWholeFile(path, text, error)) return false;
  // Parse errors name standard input as such instead of as "-".
  return signer::parsePublicKeys(text, path == "-" ? "standard input" : path, keys, error);
}

int runKeys(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, keysOptions, parsed, error)) return usageError("keys", error);
  if (parsed.help) {
    std::cout << keysHelp;
    return 0;
  }
  // All output is gathered here and written in one go at the end. Errors for unreadable files have
  // already gone to standard error by then.
  std::ostringstream out;
  if (parsed.positional.empty()) {
    if (parsed.has("public")) out << signer::publicKeyFileText(trustedKeys());
    else printTrustedKeyLines(out);
  }
  int status = 0;
  // With no files this loop does nothing, and the trusted keys above are the whole output.
  for (const std::string& path : parsed.positional) {
    signer::PublicKeys keys;
    if (!readPublicKeys(path, keys, error)) {
      // A file that cannot be read sets status 1 and is skipped; the remaining files are still
      // printed.
      status = fail("keys", error);
      continue;
    }
    // The file's name leads each line only when more than one file is given.
    std::string lead = parsed.positional.size() > 1 ? path + ": " : "";
    if (!parsed.has("public")) {
      printKeys(out, keys, lead);
      continue;
    }
    // Every line of the public key file text gets the lead, so several files' keys stay apart.
    std::istringstream lines(signer::publicKeyFileText(keys));
    for (std::string line; std::getline(lines, line);) out << lead << line << "\n";
  }
  std::cout << out.str();
  return status;
}

}  // namespace pkgtool
