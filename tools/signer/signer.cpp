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
  if (!platform::parseHex(hex, bytes) || bytes.size() != key.size()) return false;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return true;
}

// Derives the public halves; a given public half must match.
bool completeKeys(SigningKeys& keys, bool legacyPublicGiven, bool eddsaPublicGiven,
                  const std::string& source) {
  if (keys.hasLegacy) {
    Key derived;
    if (!crypto::legacyPublicKey(derived.data(), keys.legacyPrivate.data())) {
      std::fprintf(stderr, "%s: legacy-private is not a usable key\n", source.c_str());
      return false;
    }
    if (legacyPublicGiven && derived != keys.legacyPublic) {
      std::fprintf(stderr, "%s: legacy-public does not belong to legacy-private\n", source.c_str());
      return false;
    }
    keys.legacyPublic = derived;
  }
  if (keys.hasEddsa) {
    Key derived;
    if (!crypto::ed25519PublicKey(derived.data(), keys.eddsaPrivate.data())) {
      std::fprintf(stderr, "%s: eddsa-private is not a usable key\n", source.c_str());
      return false;
    }
    if (eddsaPublicGiven && derived != keys.eddsaPublic) {
      std::fprintf(stderr, "%s: eddsa-public does not belong to eddsa-private\n", source.c_str());
      return false;
    }
    keys.eddsaPublic = derived;
  }
  return true;
}

}  // namespace

bool parseKeyFile(const std::string& text, const std::string& source, SigningKeys& keys) {
  keys = SigningKeys();
  bool legacyPublicGiven = false, eddsaPublicGiven = false;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string name, value, extra;
    if (!(fields >> name) || name[0] == '#') continue;
    Key key;
    if (!(fields >> value) || (fields >> extra) || !parseHexKey(value, key)) {
      std::fprintf(stderr, "%s:%d: expected a name and 64 hex characters\n", source.c_str(), number);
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
      std::fprintf(stderr, "%s:%d: unknown key name '%s'\n", source.c_str(), number, name.c_str());
      return false;
    }
  }
  if (!keys.hasLegacy && !keys.hasEddsa) {
    std::fprintf(stderr, "%s: no private key\n", source.c_str());
    return false;
  }
  if ((legacyPublicGiven && !keys.hasLegacy) || (eddsaPublicGiven && !keys.hasEddsa)) {
    std::fprintf(stderr, "%s: a public key without its private key\n", source.c_str());
    return false;
  }
  return completeKeys(keys, legacyPublicGiven, eddsaPublicGiven, source);
}

bool readKeyFile(const std::string& path, SigningKeys& keys) {
  std::string text;
  if (!platform::readSmallFile(path, text, 1 << 20)) {
    std::fprintf(stderr, "cannot read key file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return parseKeyFile(text, path, keys);
}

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

bool writeKeyFile(const std::string& path, const SigningKeys& keys) {
  // Never replaces an existing file: a lost private key cannot be recovered.
  int fd = platform::fs().open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "cannot create key file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  platform::OutFile out{platform::UniqueFd(fd)};
  out.write(keyFileText(keys));
  if (!out.close()) {
    std::fprintf(stderr, "cannot write key file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool generateKeys(SigningKeys& keys, bool legacy, bool eddsa) {
  keys = SigningKeys();
  if (legacy) {
    // A random 256-bit a: the signer reduces it modulo the group order, so it only must not
    // be a multiple of it (probability about 2^-252; retried anyway).
    do {
      if (!crypto::randomBytes(keys.legacyPrivate.data(), 32)) {
        std::fprintf(stderr, "no random bytes for a key\n");
        return false;
      }
      keys.legacyPrivate[31] &= 0x0F;  // below 2^252 < l: the stored value is already reduced
    } while (!crypto::legacyPublicKey(keys.legacyPublic.data(), keys.legacyPrivate.data()));
    keys.hasLegacy = true;
  }
  if (eddsa) {
    if (!crypto::randomBytes(keys.eddsaPrivate.data(), 32) ||
        !crypto::ed25519PublicKey(keys.eddsaPublic.data(), keys.eddsaPrivate.data())) {
      std::fprintf(stderr, "cannot generate an Ed25519 key\n");
      return false;
    }
    keys.hasEddsa = true;
  }
  return true;
}

std::vector<uint8_t> signDigest(const uint8_t digest[32], const SigningKeys& keys) {
  if (!keys.hasLegacy && !keys.hasEddsa) {
    std::fprintf(stderr, "no signing key\n");
    return {};
  }
  std::vector<uint8_t> part(keys.hasEddsa ? package::longSignatureSize : package::legacySignatureSize, 0);
  if (keys.hasLegacy && !crypto::legacySign(part.data(), digest, keys.legacyPrivate.data())) {
    std::fprintf(stderr, "legacy signing failed\n");
    return {};
  }
  if (keys.hasEddsa &&
      !crypto::ed25519Sign(part.data() + package::eddsaSignatureOffset, keys.eddsaPrivate.data(), digest,
                           package::digestBufferSize)) {
    std::fprintf(stderr, "Ed25519 signing failed\n");
    return {};
  }
  return part;
}

}  // namespace signer
