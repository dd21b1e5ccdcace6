// pkgtool keygen, sign and verify, and the signing that build and bundle do with --key.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "package/bytes.h"
#include "package/format.h"
#include "package/header.h"
#include "package/partWalker.h"
#include "package/signature.h"
#include "package/stream.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

const char* keygenHelp = R"(usage: pkgtool keygen [--legacy-only | --eddsa-only] --output FILE

Makes new signing keys and writes them to FILE (created with mode 0600; an existing file is
never replaced): a legacy key pair and an Ed25519 key pair unless one kind is asked for. The
public halves are printed as the build settings that make an installer trust them.
)";

const char* signHelp = R"(usage: pkgtool sign --key FILE [--output OUT] PACKAGE

Signs every package in PACKAGE (each member of a bundle) with the keys of FILE (see
'pkgtool keygen'). An existing signature part is signed in the form its size allows (132 bytes
or more: legacy and Ed25519; 68 to 131: legacy); a package without one gets one at its end (132
bytes with an Ed25519 key, else 68). Writes OUT, or replaces PACKAGE.
)";

const char* verifyHelp = R"(usage: pkgtool verify [--key FILE] PACKAGE

Checks every signature in PACKAGE as the installer does: against the keys this build trusts,
or the public halves of the key FILE, at each package's minimum signature level (2 when
"/ram/SECURE" exists). Prints one verdict per package; exit status 0 when all verified, 1 when
any did not or the file cannot be read.
)";

const OptionSpec keygenOptions = {{"output"}, {"legacy-only", "eddsa-only"}};
const OptionSpec signOptions = {{"key", "output"}, {}};
const OptionSpec verifyOptions = {{"key"}, {}};

// The parts of file, as (offset, type, total size) triples; false when one is cut short.
struct PartAt {
  uint64_t offset;
  int type;
  size_t size;
};

bool splitParts(const std::string& file, std::vector<PartAt>& parts) {
  package::MemorySource source(file);
  package::PartWalker walker(source, false);
  if (!walker.readFileHeader()) return false;
  package::PartWalker::Step step;
  while ((step = walker.next()) == package::PartWalker::Step::part)
    parts.push_back({walker.partOffset(), walker.type(), package::partHeaderSize + walker.length()});
  return step == package::PartWalker::Step::end;
}

// Signature part data sized for keys: the long form when there is an Ed25519 key.
size_t preferredSignatureSize(const signer::SigningKeys& keys) {
  return keys.hasEddsa ? package::longSignatureSize : package::legacySignatureSize;
}

}  // namespace

bool addMissingSignatureParts(std::string& file, size_t size, std::string& error) {
  std::vector<PartAt> parts;
  if (!splitParts(file, parts)) {
    error = "not a complete package file";
    return false;
  }
  std::string emptySignature = pkgwriter::part(package::partSignature, std::string(size, '\0'));
  std::string result = file.substr(0, package::fileHeaderSize);
  bool unsignedPackage = false;  // a type-1 part was met and no signature part after it yet
  for (const PartAt& part : parts) {
    if (part.type == package::partHeader || part.type == package::partBundle) {
      if (unsignedPackage) result += emptySignature;
      unsignedPackage = part.type == package::partHeader;
    }
    if (part.type == package::partSignature) unsignedPackage = false;
    result.append(file, static_cast<size_t>(part.offset), part.size);
  }
  if (unsignedPackage) result += emptySignature;
  uint8_t* lengthField = reinterpret_cast<uint8_t*>(result.data()) + package::fileLengthOffset;
  package::storeU32Le(lengthField, static_cast<uint32_t>(result.size() - package::fileHeaderSize));
  file = std::move(result);
  return true;
}

bool signPackageFile(std::string& file, const signer::SigningKeys& keys, std::string& error) {
  if (!addMissingSignatureParts(file, preferredSignatureSize(keys), error)) return false;
  std::vector<pkgwriter::SignatureSlot> slots = pkgwriter::signatureSlots(file);
  if (slots.empty()) {
    error = "no package to sign";
    return false;
  }
  bool ok = pkgwriter::signFile(file, [&](const pkgwriter::SignatureSlot& slot) -> std::string {
    // The form is the one the part's size allows: the long form needs 132 bytes.
    signer::SigningKeys fitting = keys;
    size_t form = package::signatureReadSize(slot.length);
    if (form < package::longSignatureSize) fitting.hasEddsa = false;
    if (form == 0) {
      error = "a signature part of " + std::to_string(slot.length) + " bytes is too short to sign";
      return "";
    }
    if (!fitting.hasLegacy && !fitting.hasEddsa) {
      error = "a signature part of " + std::to_string(slot.length) + " bytes needs a legacy key";
      return "";
    }
    std::vector<uint8_t> part = signer::signDigest(slot.digest, fitting, error);
    return std::string(part.begin(), part.end());
  });
  return ok;
}

bool readKeys(const std::string& path, signer::SigningKeys& keys, std::string& error) {
  std::string text;
  if (!readWholeFile(path, text, error)) return false;
  return signer::parseKeyFile(text, path == "-" ? "standard input" : path, keys, error);
}

int runKeygen(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, keygenOptions, parsed, error)) return usageError("keygen", error);
  if (parsed.help) {
    std::cout << keygenHelp;
    return 0;
  }
  std::string output = parsed.last("output");
  if (output.empty()) return usageError("keygen", "--output is required");
  if (!parsed.positional.empty()) return usageError("keygen", "unexpected argument '" + parsed.positional[0] + "'");
  bool legacyOnly = parsed.has("legacy-only"), eddsaOnly = parsed.has("eddsa-only");
  if (legacyOnly && eddsaOnly) return usageError("keygen", "--legacy-only and --eddsa-only exclude each other");

  signer::SigningKeys keys;
  if (!signer::generateKeys(keys, !eddsaOnly, !legacyOnly, error) || !signer::writeKeyFile(output, keys, error))
    return fail("keygen", error);
  if (keys.hasLegacy) std::cout << "INSTALLER_LEGACY_PUBKEY=" << platform::hexText(keys.legacyPublic.data(), 32) << "\n";
  if (keys.hasEddsa) std::cout << "INSTALLER_EDDSA_PUBKEY=" << platform::hexText(keys.eddsaPublic.data(), 32) << "\n";
  return 0;
}

int runSign(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, signOptions, parsed, error)) return usageError("sign", error);
  if (parsed.help) {
    std::cout << signHelp;
    return 0;
  }
  if (!parsed.has("key")) return usageError("sign", "--key is required");
  if (parsed.positional.size() != 1) return usageError("sign", "one package file expected");
  signer::SigningKeys keys;
  if (!readKeys(parsed.last("key"), keys, error)) return fail("sign", error);
  const std::string& input = parsed.positional[0];
  std::string file;
  if (!readWholeFile(input, file, error)) return fail("sign", error);
  package::MemorySource source(file);
  package::PartWalker walker(source, false);
  if (!walker.readFileHeader() || !package::isPackageMagic(walker.magic()))
    return fail("sign", input + ": not a package file");
  if (!signPackageFile(file, keys, error)) return fail("sign", input + ": " + error);
  if (!writeWholeFile(parsed.last("output", input), file, error)) return fail("sign", error);
  return 0;
}

int runVerify(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, verifyOptions, parsed, error)) return usageError("verify", error);
  if (parsed.help) {
    std::cout << verifyHelp;
    return 0;
  }
  if (parsed.positional.size() != 1) return usageError("verify", "one package file expected");
  package::TrustedKeys trusted = package::builtInKeys();
  if (parsed.has("key")) {
    signer::SigningKeys keys;
    if (!readKeys(parsed.last("key"), keys, error)) return fail("verify", error);
    // A key file without one of the pairs leaves that form unverifiable.
    std::fill(std::begin(trusted.legacy), std::end(trusted.legacy), 0);
    std::fill(std::begin(trusted.eddsa), std::end(trusted.eddsa), 0);
    if (keys.hasLegacy) std::copy(keys.legacyPublic.begin(), keys.legacyPublic.end(), trusted.legacy);
    if (keys.hasEddsa) std::copy(keys.eddsaPublic.begin(), keys.eddsaPublic.end(), trusted.eddsa);
  }

  const std::string& input = parsed.positional[0];
  // The stream ends a cut file as it ends a whole one; the part walk tells them apart.
  std::string bytes;
  std::vector<PartAt> parts;
  if (!readWholeFile(input, bytes, error)) return fail("verify", error);
  if (!splitParts(bytes, parts)) return fail("verify", input + ": truncated or not a package file");

  platform::UniqueFd fd(platform::fs().open(input, O_RDONLY));
  if (!fd.isOpen()) return fail("verify", input + ": " + std::strerror(errno));
  package::PackageStream stream(fd.get(), true, nullptr);
  if (!package::isPackageMagic(stream.magic())) return fail("verify", input + ": not a package file");
  for (int type : {package::partHeader, package::partBundle, package::partSignature}) stream.addWantedType(type);

  int packages = 0, verified = 0;
  bool broken = false;
  PackageRecord record;
  bool inPackage = false;
  auto reportUnsigned = [&] {
    std::cout << nameVersion(record) << ": NOT verified: no signature part\n";
    ++packages;
  };
  int type = stream.nextPart();
  while (type != -1) {
    if (type == package::partHeader || type == package::partBundle) {
      if (inPackage) reportUnsigned();
      PackageRecord header;
      if (!package::readHeader(header, stream)) {
        broken = true;
        break;
      }
      inPackage = type == package::partHeader;
      if (inPackage) record = header;
      type = stream.currentType();
      continue;
    }
    if (type == package::partSignature && inPackage) {
      package::SignatureCheck check = package::checkSignatureWith(stream, record, trusted);
      ++packages;
      inPackage = false;
      if (check.form != package::SignatureForm::none) {
        ++verified;
        std::cout << nameVersion(record) << ": verified: " << package::signatureFormName(check.form)
                  << " signature, minimum level " << check.minimumLevel << "\n";
      } else {
        std::cout << nameVersion(record) << ": NOT verified: no valid signature for minimum level "
                  << check.minimumLevel << "\n";
      }
    }
    type = stream.nextPart();
  }
  if (inPackage) reportUnsigned();
  if (broken) return fail("verify", input + ": broken package header");
  if (packages == 0) return fail("verify", input + ": no package in the file");
  return verified == packages ? 0 : 1;
}

}  // namespace pkgtool
