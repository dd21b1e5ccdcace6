// Package signing for pkgtool and the tests: key files (format in tests/keys/README.md), key
// generation, and the signature part's data for a package digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace signer {

using Key = std::array<uint8_t, 32>;

struct SigningKeys {
  bool hasLegacy = false;
  Key legacyPrivate{};  // the scalar a, little-endian
  Key legacyPublic{};   // x(a*G), little-endian
  bool hasEddsa = false;
  Key eddsaPrivate{};   // the Ed25519 seed
  Key eddsaPublic{};
};

// Parses key file text. Silent; on failure error names source (and the line) and what is
// wrong: an unknown name, a value that is not 64 hex characters, a public half that does not
// belong to its private half, or a file with no private key.
bool parseKeyFile(const std::string& text, const std::string& source, SigningKeys& keys, std::string& error);
// The same, printing the error on standard error (for the tests).
bool parseKeyFile(const std::string& text, const std::string& source, SigningKeys& keys);

// The public keys a key file gives: the public halves it names and those its private halves
// make. A public key file holds only "legacy-public" and "eddsa-public" lines (the form
// cmake --install gives the keys a build trusts).
struct PublicKeys {
  bool hasLegacy = false;
  Key legacy{};
  bool hasEddsa = false;
  Key eddsa{};
};

// Parses key file text, with or without private halves, for its public keys. Silent; false
// with error on the errors of parseKeyFile, except that private halves may be missing, and
// when the text holds no key at all.
bool parsePublicKeys(const std::string& text, const std::string& source, PublicKeys& keys, std::string& error);

// The public key file text of keys.
std::string publicKeyFileText(const PublicKeys& keys);

// Reads and parses a key file (through platform::fs()). Silent; false with error.
bool readKeyFile(const std::string& path, SigningKeys& keys, std::string& error);
// The same, printing the error on standard error (for the tests).
bool readKeyFile(const std::string& path, SigningKeys& keys);

// The key file text for keys (private and public halves of the pairs it has).
std::string keyFileText(const SigningKeys& keys);

// Writes a key file readable by its owner only; never replaces an existing file. Silent;
// false with error.
bool writeKeyFile(const std::string& path, const SigningKeys& keys, std::string& error);

// New random key pairs of the kinds asked for. Silent; false with error.
bool generateKeys(SigningKeys& keys, bool legacy, bool eddsa, std::string& error);
// The same, printing the error on standard error (for the tests).
bool generateKeys(SigningKeys& keys, bool legacy, bool eddsa);

// The signature part's data for a 32-byte digest buffer: the 68-byte legacy form with a legacy
// key only; the 132-byte form (legacy signature, or 68 zero bytes without a legacy key, then
// the Ed25519 signature of the 32 digest bytes) when there is an Ed25519 key. Empty, with
// error set, when signing fails or keys holds no private key. Silent.
std::vector<uint8_t> signDigest(const uint8_t digest[32], const SigningKeys& keys, std::string& error);
// The same, printing the error on standard error (for the tests).
std::vector<uint8_t> signDigest(const uint8_t digest[32], const SigningKeys& keys);

}  // namespace signer
