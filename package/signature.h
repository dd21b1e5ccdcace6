// Package signatures: the minimum signature level of a package and the verification of the
// signature part's bytes against the stream's digest, in the legacy and the 132-byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/record.h"
#include "package/stream.h"

namespace package {

// The public keys a signature is checked with.
struct TrustedKeys {
  uint8_t legacy[32];  // Curve25519 x-coordinate, little-endian
  uint8_t eddsa[32];   // Ed25519 public key
};

// The keys this build was configured with.
const TrustedKeys& builtInKeys();

enum class SignatureForm {
  none,    // not verified
  legacy,  // the 68-byte legacy signature (alone, or as the first part of the long form)
  eddsa,   // the Ed25519 signature of the 132-byte form
};

const char* signatureFormName(SignatureForm form);

// 1: the legacy form is acceptable; 2: only a valid Ed25519 signature is. Level 2 whenever
// the device is in secure mode (isSecureMode: "/ram/SECURE" exists), otherwise by name and
// version. Silent.
int minimumSignatureLevel(const std::string& name, PackedVersion version, bool isSecureMode);

// Verifies the signature part's data (size bytes; only its first signatureReadSize(size) bytes
// count, package/format.h) against the 32-byte digest buffer. A valid Ed25519 signature is
// accepted at any level; a legacy signature only at level 1. Returns the form that verified,
// or none. Silent.
SignatureForm verifySignatureBlock(const uint8_t digest[32], const uint8_t* part, size_t size,
                                   int minimumLevel, const TrustedKeys& keys = builtInKeys());

// The outcome of checking a package's signature part: the form that verified (none: refused)
// and the minimum level that applied.
struct SignatureCheck {
  SignatureForm form = SignatureForm::none;
  int minimumLevel = 2;
};

// Checks the signature part the stream stands on against the digest the stream computed
// for the package of record (its name and version, and isSecureMode, give the minimum level,
// minimumSignatureLevel). The stream must be
// hashing and positioned on a type-9 part: the header, the header-level parts, the file
// container and any image part have been read. On success the signature bytes (132 or 68)
// have been consumed unhashed and the stream still stands on the signature part. Silent: the
// caller reports a refused package.
SignatureCheck checkSignatureWith(PackageStream& stream, const PackageRecord& record, const TrustedKeys& keys,
                                  bool isSecureMode);

// Steps over what comes between a package's header-level parts and its signature (its image
// payload and file container, read through the hash but not extracted), to its signature
// part, or to whatever stands where it should: another package's header, or the end.
void stepToSignature(PackageStream& stream);

// checkSignatureWith the keys of this build; true when a form verified.
bool checkSignature(PackageStream& stream, const PackageRecord& record, bool isSecureMode);

// Checks the bundle signature part the stream stands on (package/format.h) against the
// bundle digest, with the keys of this build and the minimum level of the bundle's name and
// version and isSecureMode. The stream must be hashing. On success the signature bytes have been consumed and
// the stream still stands on the part. Silent: the caller reports a broken bundle.
bool checkBundleSignature(PackageStream& stream, const PackageInfo& bundle, bool isSecureMode);

}  // namespace package
