// Minimum signature levels and the verification of signature bytes.
#include "package/signature.h"

#include <cstdint>
#include <cstring>

#include "crypto/ed25519.h"
#include "crypto/legacySignature.h"
#include "crypto/trustedKeys.h"
#include "package/format.h"

namespace package {

const TrustedKeys& builtInKeys() {
  // The keys are copied once into a function-local static, so every later call returns the same
  // object.
  static const TrustedKeys keys = [] {
    TrustedKeys k;
    std::memcpy(k.legacy, crypto::kTrustedLegacyKey, 32);
    std::memcpy(k.eddsa, crypto::kTrustedEddsaKey, 32);
    return k;
  }();
  return keys;
}

const char* signatureFormName(SignatureForm form) {
  switch (form) {
    case SignatureForm::legacy: return "legacy";
    case SignatureForm::eddsa: return "EdDSA";
    default: return "none";
  }
}

int minimumSignatureLevel(const std::string& name, PackedVersion version, bool isSecureMode) {
  if (isSecureMode) return 2;
  if (name == "branding") return 1;
  if (version <= 0x062E6608) return 1;  // up to 6.46.8
  if (version < 0x062F0000) return 2;   // the rest of 6.46
  // Example: 0x062F6201 fails the first two version tests and meets this one, giving level 1.
  if (version <= 0x06306600) return 1;  // 6.47 up to 6.48
  if (version >= 0x07000000 && version <= 0x07016203) return 1;  // 7.0 up to 7.1beta3
  return 2;
}

SignatureForm verifySignatureBlock(const uint8_t digest[32], const uint8_t* part, size_t size,
                                   int minimumLevel, const TrustedKeys& keys) {
  // Only the first signatureReadSize bytes count. A part too short for any form yields 0 and is
  // refused at once.
  size_t used = signatureReadSize(size);
  if (used == 0) return SignatureForm::none;
  // Ed25519 is tried only when the part is long enough for the long form, and it signs all
  // digestBufferSize bytes of the digest.
  if (used == longSignatureSize &&
      crypto::ed25519Verify(keys.eddsa, digest, digestBufferSize, part + eddsaSignatureOffset)) {
    return SignatureForm::eddsa;
  }
  // A legacy signature, or the legacy half of a long one whose Ed25519 half failed.
  if (minimumLevel != 1) return SignatureForm::none;
  // The legacy check reads from the start of the part, so in the long form it takes the leading
  // legacy half.
  if (!crypto::verifyLegacySignature(digest, part, keys.legacy)) return SignatureForm::none;
  return SignatureForm::legacy;
}

SignatureCheck checkSignatureWith(PackageStream& stream, const PackageRecord& record, const TrustedKeys& keys,
                                  bool isSecureMode) {
  SignatureCheck check;
  check.minimumLevel = minimumSignatureLevel(record.name, record.version, isSecureMode);
  // Without a signature part, or without hashing, there is no digest to check, so none is returned
  // with the level filled in.
  if (stream.currentType() != partSignature || !stream.isHashing()) return check;
  // The digest covers the package's type-1 part header through this part's own header.
  stream.finishDigest();
  size_t size = signatureReadSize(stream.partLength());
  if (size == 0) return check;
  uint8_t part[longSignatureSize];
  if (!stream.readUnhashed(part, size)) return check;
  check.form = verifySignatureBlock(stream.digest(), part, size, check.minimumLevel, keys);
  return check;
}

void stepToSignature(PackageStream& stream) {
  // Stops on a signature, on the next package's header, on type -1, or when the stream is no
  // longer good. Every other part is passed by nextPart.
  while (stream.good() && stream.currentType() != partSignature && stream.currentType() != partHeader &&
         stream.currentType() != -1) {
    stream.nextPart();
  }
}

bool checkSignature(PackageStream& stream, const PackageRecord& record, bool isSecureMode) {
  return checkSignatureWith(stream, record, builtInKeys(), isSecureMode).form != SignatureForm::none;
}

bool checkBundleSignature(PackageStream& stream, const PackageInfo& bundle, bool isSecureMode) {
  // Unlike the package check, no finishDigest call is needed: the walk finishes the bundle digest
  // when it reads this part's header.
  if (stream.currentType() != partBundleSignature || !stream.isHashing()) return false;
  size_t size = signatureReadSize(stream.partLength());
  if (size == 0) return false;
  uint8_t part[longSignatureSize];
  if (!stream.readUnhashed(part, size)) return false;
  // The level comes from the bundle's own name and version, not from any member's.
  const int level = minimumSignatureLevel(bundle.name, bundle.version, isSecureMode);
  return verifySignatureBlock(stream.bundleDigest(), part, size, level) != SignatureForm::none;
}

}  // namespace package
