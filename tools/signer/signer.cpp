// Key files, key generation and signing for pkgtool.
#include "tools/signer/signer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "crypto/signing.h"
#include "package/format.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "platform/text.h"

namespace signer {
namespace {

bool parseHexKey(const std::string& hex, Key& key) {
  std::vector<uint8_t> bytes;
  // A key must decode to exactly key.size() bytes; the error text used by callers speaks of 64 hex
  // characters, i.e. 32 bytes.
  if (!platform::parseHex(hex, bytes) || bytes.size() != key.size()) return false;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return true;
}

// Derives the public halves; a given public half must match.
bool completeKeys(SigningKeys& keys, bool legacyPublicGiven, bool eddsaPublicGiven, const std::string& source,
                  std::string& error) {
  // The public half always comes from the private half; a public half given in the file is only
  // compared against it, then overwritten with the derived value.
  if (keys.hasLegacy) {
    Key derived;
    if (!crypto::legacyPublicKey(derived.data(), keys.legacyPrivate.data())) {
      error = source + ": legacy-private is not a usable key";
      return false;
    }
    if (legacyPublicGiven && derived != keys.legacyPublic) {
      error = source + ": legacy-public does not belong to legacy-private";
      return false;
    }
    keys.legacyPublic = derived;
  }
  if (keys.hasEddsa) {
    Key derived;
    if (!crypto::ed25519PublicKey(derived.data(), keys.eddsaPrivate.data())) {
      error = source + ": eddsa-private is not a usable key";
      return false;
    }
    if (eddsaPublicGiven && derived != keys.eddsaPublic) {
      error = source + ": eddsa-public does not belong to eddsa-private";
      return false;
    }
    keys.eddsaPublic = derived;
  }
  return true;
}

// Reads the "name value" lines of key file text into keys; says which public halves were named.
bool readKeyLines(const std::string& text, const std::string& source, SigningKeys& keys, bool& legacyPublicGiven,
                  bool& eddsaPublicGiven, std::string& error) {
  // Only keys is reset here; the caller must set both Given flags to false first.
  keys = SigningKeys();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Accepts files with CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string name, value, extra;
    // Blank lines and lines whose first word starts with '#' are skipped. A '#' after the value is
    // not a comment: it becomes an extra field and fails the line.
    if (!(fields >> name) || name[0] == '#') continue;
    std::string at = source + ":" + std::to_string(number) + ": ";
    Key key;
    // Each line must hold exactly a name and a key. A name repeated on a later line overwrites the
    // earlier value.
    if (!(fields >> value) || (fields >> extra) || !parseHexKey(value, key)) {
      error = at + "expected a name and 64 hex characters";
      return false;
    }
    if (name == "legacy-private") {
      keys.legacyPrivate = key;
      keys.hasLegacy = true;
    } else if (name == "legacy-public") {
      keys.legacyPublic = key;
      legacyPublicGiven = true;
    } else if (name == "eddsa-private") {
      keys.eddsaPrivate = key;
      keys.hasEddsa = true;
    } else if (name == "eddsa-public") {
      keys.eddsaPublic = key;
      eddsaPublicGiven = true;
    } else {
      error = at + "unknown key name '" + name + "'";
      return false;
    }
  }
  return true;
}

// The printing forms of the silent functions, for the tests.
bool printed(bool ok, const std::string& error) {
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  return ok;
}

}  // namespace

bool parseKeyFile(const std::string& text, const std::string& source, SigningKeys& keys, std::string& error) {
  bool legacyPublicGiven = false, eddsaPublicGiven = false;
  if (!readKeyLines(text, source, keys, legacyPublicGiven, eddsaPublicGiven, error)) return false;
  if (!keys.hasLegacy && !keys.hasEddsa) {
    error = source + ": no private key";
    return false;
  }
  // A public line is accepted only together with its private line, since completeKeys checks the
  // pair.
  if ((legacyPublicGiven && !keys.hasLegacy) || (eddsaPublicGiven && !keys.hasEddsa)) {
    error = source + ": a public key without its private key";
    return false;
  }
  return completeKeys(keys, legacyPublicGiven, eddsaPublicGiven, source, error);
}

// Public-only lines and full key files are both accepted; from a key file the derived public
// halves are kept and the private halves dropped.
bool parsePublicKeys(const std::string& text, const std::string& source, PublicKeys& keys, std::string& error) {
  SigningKeys read;
  bool legacyPublicGiven = false, eddsaPublicGiven = false;
  if (!readKeyLines(text, source, read, legacyPublicGiven, eddsaPublicGiven, error) ||
      !completeKeys(read, legacyPublicGiven, eddsaPublicGiven, source, error))
    return false;
  keys = PublicKeys();
  keys.hasLegacy = read.hasLegacy || legacyPublicGiven;
  keys.legacy = read.legacyPublic;
  keys.hasEddsa = read.hasEddsa || eddsaPublicGiven;
  keys.eddsa = read.eddsaPublic;
  if (!keys.hasLegacy && !keys.hasEddsa) {
    error = source + ": no key";
    return false;
  }
  return true;
}

// Writes lines that parsePublicKeys reads back.
std::string publicKeyFileText(const PublicKeys& keys) {
  std::string text;
  if (keys.hasLegacy) text += "legacy-public " + platform::hexText(keys.legacy.data(), 32) + "\n";
  if (keys.hasEddsa) text += "eddsa-public " + platform::hexText(keys.eddsa.data(), 32) + "\n";
  return text;
}

bool parseKeyFile(const std::string& text, const std::string& source, SigningKeys& keys) {
  std::string error;
  return printed(parseKeyFile(text, source, keys, error), error);
}

bool readKeyFile(const std::string& path, SigningKeys& keys, std::string& error) {
  std::string text;
  // Key files are read only up to 1 MiB.
  if (!platform::readSmallFile(path, text, 1 << 20)) {
    error = "cannot read key file " + path + ": " + std::strerror(errno);
    return false;
  }
  return parseKeyFile(text, path, keys, error);
}

bool readKeyFile(const std::string& path, SigningKeys& keys) {
  std::string error;
  return printed(readKeyFile(path, keys, error), error);
}

// The opening '#' line is skipped by readKeyLines, so parseKeyFile reads this text back.
std::string keyFileText(const SigningKeys& keys) {
  std::string text =
      "# Package signing keys. Keep this file secret: it holds private keys.\n";
  if (keys.hasLegacy) {
    text += "legacy-private " + platform::hexText(keys.legacyPrivate.data(), 32) + "\n";
    text += "legacy-public " + platform::hexText(keys.legacyPublic.data(), 32) + "\n";
  }
  if (keys.hasEddsa) {
    text += "eddsa-private " + platform::hexText(keys.eddsaPrivate.data(), 32) + "\n";
    text += "eddsa-public " + platform::hexText(keys.eddsaPublic.data(), 32) + "\n";
  }
  return text;
}

bool writeKeyFile(const std::string& path, const SigningKeys& keys, std::string& error) {
  // Never replaces an existing file: a lost private key cannot be recovered.
  int fd = platform::fs().open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    error = "cannot create key file " + path + ": " + std::strerror(errno);
    return false;
  }
  platform::OutFile out{platform::UniqueFd(fd)};
  out.write(keyFileText(keys));
  // Write errors are checked at close.
  if (!out.close()) {
    error = "cannot write key file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool generateKeys(SigningKeys& keys, bool legacy, bool eddsa, std::string& error) {
  keys = SigningKeys();
  if (legacy) {
    // A random 256-bit a: the signer reduces it modulo the group order, so it only must not
    // be a multiple of it (probability about 2^-252; retried anyway).
    do {
      if (!crypto::randomBytes(keys.legacyPrivate.data(), 32)) {
        error = "no random bytes for a key";
        return false;
      }
      keys.legacyPrivate[31] &= 0x0F;  // below 2^252 < l: the stored value is already reduced
    } while (!crypto::legacyPublicKey(keys.legacyPublic.data(), keys.legacyPrivate.data()));
    keys.hasLegacy = true;
  }
  if (eddsa) {
    if (!crypto::randomBytes(keys.eddsaPrivate.data(), 32) ||
        !crypto::ed25519PublicKey(keys.eddsaPublic.data(), keys.eddsaPrivate.data())) {
      error = "cannot generate an Ed25519 key";
      return false;
    }
    keys.hasEddsa = true;
  }
  return true;
}

bool generateKeys(SigningKeys& keys, bool legacy, bool eddsa) {
  std::string error;
  return printed(generateKeys(keys, legacy, eddsa, error), error);
}

std::vector<uint8_t> signDigest(const uint8_t digest[32], const SigningKeys& keys, std::string& error) {
  if (!keys.hasLegacy && !keys.hasEddsa) {
    error = "no signing key";
    return {};
  }
  // The part is long enough for the Ed25519 signature whenever that key exists, and zero-filled.
  // With only an Ed25519 key the legacy area at the start stays zero; with only a legacy key the
  // part has the legacy size.
  std::vector<uint8_t> part(keys.hasEddsa ? package::longSignatureSize : package::legacySignatureSize, 0);
  if (keys.hasLegacy && !crypto::legacySign(part.data(), digest, keys.legacyPrivate.data())) {
    error = "legacy signing failed";
    return {};
  }
  if (keys.hasEddsa &&
      !crypto::ed25519Sign(part.data() + package::eddsaSignatureOffset, keys.eddsaPrivate.data(), digest,
                           package::digestBufferSize)) {
    error = "Ed25519 signing failed";
    return {};
  }
  return part;
}

std::vector<uint8_t> signDigest(const uint8_t digest[32], const SigningKeys& keys) {
  std::string error;
  std::vector<uint8_t> part = signDigest(digest, keys, error);
  // An empty part marks failure, and the error is printed then.
  printed(!part.empty(), error);
  return part;
}

}  // namespace signer
