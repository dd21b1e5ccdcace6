// pkgtool keygen and sign, and the signing that build and bundle do with --key.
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
#include "tools/pkgtool/outputFile.h"
#include "tools/pkgwriter/packageFile.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

// Printed as is for --help; the flags it names are the ones keygenOptions accepts.
const char* keygenHelp = R"(usage: pkgtool keygen [--legacy-only | --eddsa-only] --output FILE

Makes new signing keys and writes them to FILE (created with mode 0600; an existing file is
never replaced): a legacy key pair and an Ed25519 key pair unless one kind is asked for. The
public halves are printed as the build settings that make an installer trust them. With
--output - the key file goes to standard output, alone.
)";

const char* signHelp = R"(usage: pkgtool sign --key FILE [--output OUT] PACKAGE

Signs every package in PACKAGE (each member of a bundle) with the keys of FILE (see
'pkgtool keygen'). An existing signature part is signed in the form its size allows (132 bytes
or more: legacy and Ed25519; 68 to 131: legacy); a package without one gets one at its end (132
bytes with an Ed25519 key, else 68). Writes OUT, or replaces PACKAGE: the signed file is
written beside it and renamed into place, so an interrupted sign leaves PACKAGE as it was.
"-" as PACKAGE, OUT or FILE is standard input or output.
)";

// As used below, the first list holds options whose value is read with last(), the second flags
// that are only tested with has().
const OptionSpec keygenOptions = {{"output"}, {"legacy-only", "eddsa-only"}};
const OptionSpec signOptions = {{"key", "output"}, {}};

// The parts of file, as (offset, type, total size) triples; false when one is cut short.
struct PartAt {
  // Where the part's header starts in the file; the copy in addMissingSignatureParts begins here.
  uint64_t offset;
  int type;
  // The part header plus its body length, so size bytes from offset are the whole part.
  size_t size;
};

// Walks the parts of an in-memory file, recording each. Returns true only when the walk stops at
// its end step, so a file whose header does not read, or whose last part is cut short, gives
// false, with parts possibly holding the parts read before that.
bool splitParts(const std::string& file, std::vector<PartAt>& parts) {
  package::MemorySource source(file);
  package::PartWalker walker(source, false);
  if (!walker.readFileHeader()) return false;
  package::PartWalker::Step step;
  while ((step = walker.next()) == package::PartWalker::Step::part)
    parts.push_back({walker.partOffset(), walker.type(), package::partHeaderSize + walker.length()});
  return step == package::PartWalker::Step::end;
}

}  // namespace

// The recorded parts are thrown away; only whether every part is whole matters.
bool hasWholeParts(const std::string& file) {
  std::vector<PartAt> parts;
  return splitParts(file, parts);
}

// Rebuilds the file, copying its header and every part in order, and inserts a zeroed signature
// part of size bytes wherever a header part is not followed by a signature part before the next
// header or bundle part, or the end. Example: parts header, X, bundle, header, signature become
// header, X, new signature, bundle, header, signature.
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
    // A header or bundle part closes the package before it; only a header part opens a new package
    // that may need a signature.
    if (part.type == package::partHeader || part.type == package::partBundle) {
      if (unsignedPackage) result += emptySignature;
      unsignedPackage = part.type == package::partHeader;
    }
    // A signature anywhere after the header, before the next header or bundle part, counts for
    // that package.
    if (part.type == package::partSignature) unsignedPackage = false;
    result.append(file, static_cast<size_t>(part.offset), part.size);
  }
  // The last package of the file has no later part to close it.
  if (unsignedPackage) result += emptySignature;
  // The file header's length field covers everything after the file header, which grew by each
  // inserted part.
  uint8_t* lengthField = reinterpret_cast<uint8_t*>(result.data()) + package::fileLengthOffset;
  package::storeU32Le(lengthField, static_cast<uint32_t>(result.size() - package::fileHeaderSize));
  // On failure file is left unchanged; it is replaced only once the rebuild succeeds.
  file = std::move(result);
  return true;
}

// The long size when the keys include an Ed25519 key, else the legacy size.
size_t preferredSignatureSize(const signer::SigningKeys& keys) {
  return keys.hasEddsa ? package::longSignatureSize : package::legacySignatureSize;
}

// Captures keys and error by reference, so both must outlive every use of the returned signer. A
// slot that cannot be signed yields an empty string with error set.
pkgwriter::Signer slotSigner(const signer::SigningKeys& keys, std::string& error) {
  return [&keys, &error](const pkgwriter::SignatureSlot& slot) -> std::string {
    // The form is the one the part's size allows: the long form needs 132 bytes.
    signer::SigningKeys fitting = keys;
    // 0 means the slot is too short for any form.
    size_t form = package::signatureReadSize(slot.length);
    // A slot too small for the long form gets the legacy form only. Example: an 80-byte slot with
    // Ed25519-only keys loses its Ed25519 key and fails below for lack of a legacy key.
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
  };
}

// In-memory signing: missing signature parts are added first, so every package has a slot to sign.
bool signPackageFile(std::string& file, const signer::SigningKeys& keys, std::string& error) {
  if (!addMissingSignatureParts(file, preferredSignatureSize(keys), error)) return false;
  std::vector<pkgwriter::SignatureSlot> slots = pkgwriter::signatureSlots(file);
  // A file whose parts hold no package has no slot.
  if (slots.empty()) {
    error = "no package to sign";
    return false;
  }
  return pkgwriter::signFile(file, slotSigner(keys, error));
}

bool readKeys(const std::string& path, signer::SigningKeys& keys, std::string& error) {
  std::string text;
  if (!readWholeFile(path, text, error)) return false;
  // Parse messages name the source "standard input" when path is "-".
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
  // Each flag turns off one kind of key; both together would leave none.
  if (legacyOnly && eddsaOnly) return usageError("keygen", "--legacy-only and --eddsa-only exclude each other");

  signer::SigningKeys keys;
  // With --legacy-only the third argument is false, with --eddsa-only the second.
  if (!signer::generateKeys(keys, !eddsaOnly, !legacyOnly, error)) return fail("keygen", error);
  if (output == "-") {
    // Standard output carries the key file alone, for a pipe into a secret store.
    std::cout << signer::keyFileText(keys) << std::flush;
    // The stream state after the flush tells whether the key text was written.
    return std::cout ? 0 : fail("keygen", "cannot write standard output");
  }
  if (!signer::writeKeyFile(output, keys, error)) return fail("keygen", error);
  // Printed only after the key file was written; each public key is 32 bytes shown as hex.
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
  platform::UniqueFd opened;
  const int in = openInput(input, opened, error);
  if (in < 0) return fail("sign", error);
  // The file goes through one buffer into the signed copy, which is then signed in place: a
  // package of any size is signed in little memory.
  OutputFile out;
  // With no --output the output path is the input itself, so PACKAGE is replaced.
  if (!out.open(parsed.last("output", input), error)) return fail("sign", error);
  size_t packages = 0;
  // Counts packages while copying, so an input holding none is found without a second pass.
  if (!pkgwriter::copyAddingSignatureParts(in, out.fd(), preferredSignatureSize(keys), packages, error))
    return fail("sign", input + ": " + error);
  // Returning before commit leaves nothing committed.
  if (packages == 0) return fail("sign", input + ": no package to sign");
  // The slots are signed in the written copy, after all parts are in place.
  if (!pkgwriter::signFileInPlace(out.fd(), slotSigner(keys, error), error)) return fail("sign", input + ": " + error);
  // Committed last, only after every package is signed.
  if (!out.commit(error)) return fail("sign", error);
  return 0;
}

}  // namespace pkgtool
