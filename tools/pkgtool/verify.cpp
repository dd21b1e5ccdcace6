// pkgtool verify: every signature of one or more package files, checked as the installer checks
// them, with a verdict per package; as text or as JSON.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "package/format.h"
#include "package/header.h"
#include "package/signature.h"
#include "package/stream.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/jsonOutput.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgtool/reports.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

const char* verifyHelp = R"(usage: pkgtool verify [--key FILE]... [--json] PACKAGE...

Checks every signature in each PACKAGE as the installer does: against the keys this build
trusts (see 'pkgtool keys'), or the keys of the key FILEs, at each package's minimum
signature level (2 when "/ram/SECURE" exists). Prints one verdict per package, each line led
by the file's name when there are several files. "-" as PACKAGE or FILE is standard input.

  --key FILE   a key file: a private one, or a public one such as the legacy.pub and
               eddsa.pub that are installed with the installer (repeatable; a kind of key
               that no FILE holds verifies nothing)
  --json   one JSON object instead of text (man pkgtool, JSON OUTPUT)

Exit status 0 when every package of every file verified; 1 when one did not, or a file cannot
be read, is cut short or is not a package; 2 on a usage error.
)";

const OptionSpec verifyOptions = {{"key"}, {"json"}};

// Keeps every byte the stream reads, so that the file can be checked for a cut part after
// the stream has passed over it (standard input cannot be read twice).
class CopySink final : public platform::ByteSink {
 public:
  bool write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

// Walks the file's packages through the installer's hashing stream. Fills verdict; a file
// that cannot be checked gets verdict.error and no packages.
void verifyFile(const std::string& path, const package::TrustedKeys& trusted, FileVerdict& verdict) {
  verdict.path = path;
  platform::UniqueFd opened;
  if (path == "-") {
    if (!takeStandardInput(verdict.error)) return;
  } else {
    opened = platform::UniqueFd(platform::fs().open(path, O_RDONLY));
    if (!opened.isOpen()) {
      verdict.error = "cannot open " + path + ": " + std::strerror(errno);
      return;
    }
  }
  CopySink copy;
  package::PackageStream stream(opened.isOpen() ? opened.get() : STDIN_FILENO, true, &copy);
  if (!package::isPackageMagic(stream.magic())) {
    verdict.error = path + ": not a package file";
    return;
  }
  for (int type : {package::partHeader, package::partBundle, package::partSignature}) stream.addWantedType(type);

  std::vector<PackageVerdict>& packages = verdict.packages;
  bool inPackage = false;  // a package header was read and its signature part not yet met
  auto reportUnsigned = [&] {
    packages.back().problem = "no signature part";
    inPackage = false;
  };
  int type = stream.nextPart();
  while (type != -1) {
    if (type == package::partHeader || type == package::partBundle) {
      if (inPackage) reportUnsigned();
      PackageRecord header;
      if (!package::readHeader(header, stream)) {
        verdict.error = path + ": broken package header";
        packages.clear();
        return;
      }
      if (type == package::partHeader) {
        packages.push_back({header.name, header.version, false, "", 0, ""});
        inPackage = true;
      }
      type = stream.currentType();
      continue;
    }
    if (type == package::partSignature && inPackage) {
      PackageRecord record(packages.back().name);
      record.version = packages.back().version;
      package::SignatureCheck check =
          package::checkSignatureWith(stream, record, trusted, platform::exists("/ram/SECURE"));
      PackageVerdict& v = packages.back();
      v.minimumLevel = check.minimumLevel;
      v.isVerified = check.form != package::SignatureForm::none;
      if (v.isVerified) v.form = package::signatureFormName(check.form);
      else v.problem = "no valid signature for minimum level " + std::to_string(check.minimumLevel);
      inPackage = false;
    }
    type = stream.nextPart();
  }
  if (inPackage) reportUnsigned();
  // The stream ends a cut file as it ends a whole one; the part walk tells them apart.
  if (!hasWholeParts(copy.bytes)) {
    verdict.error = path + ": cut short";
    packages.clear();
  } else if (packages.empty()) {
    verdict.error = path + ": no package in the file";
  }
}

// The public keys of the key files in place of the built-in ones: each file gives the keys it
// holds, private or public, and a kind that no file gives stays unverifiable.
bool keysOfFiles(const std::vector<std::string>& paths, package::TrustedKeys& trusted, std::string& error) {
  signer::PublicKeys all;
  for (const std::string& path : paths) {
    signer::PublicKeys keys;
    if (!readPublicKeys(path, keys, error)) return false;
    if ((keys.hasLegacy && all.hasLegacy && keys.legacy != all.legacy) ||
        (keys.hasEddsa && all.hasEddsa && keys.eddsa != all.eddsa)) {
      error = path + ": a second key of a kind another --key gave";
      return false;
    }
    if (keys.hasLegacy) all.legacy = keys.legacy;
    if (keys.hasEddsa) all.eddsa = keys.eddsa;
    all.hasLegacy = all.hasLegacy || keys.hasLegacy;
    all.hasEddsa = all.hasEddsa || keys.hasEddsa;
  }
  // All zero: a key no signature verifies with.
  std::fill(std::begin(trusted.legacy), std::end(trusted.legacy), 0);
  std::fill(std::begin(trusted.eddsa), std::end(trusted.eddsa), 0);
  if (all.hasLegacy) std::copy(all.legacy.begin(), all.legacy.end(), trusted.legacy);
  if (all.hasEddsa) std::copy(all.eddsa.begin(), all.eddsa.end(), trusted.eddsa);
  return true;
}

void printText(std::ostream& out, const std::vector<FileVerdict>& files) {
  for (const FileVerdict& f : files) {
    std::string lead = files.size() > 1 ? f.path + ": " : "";
    for (const PackageVerdict& p : f.packages) {
      out << lead << p.name << "-" << versionText(p.version) << ": ";
      if (p.isVerified) out << "verified: " << p.form << " signature, minimum level " << p.minimumLevel << "\n";
      else out << "NOT verified: " << p.problem << "\n";
    }
  }
}

}  // namespace

bool FileVerdict::isVerified() const {
  return error.empty() &&
         std::all_of(packages.begin(), packages.end(), [](const PackageVerdict& p) { return p.isVerified; });
}

int runVerify(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, verifyOptions, parsed, error)) return usageError("verify", error);
  if (parsed.help) {
    std::cout << verifyHelp;
    return 0;
  }
  if (parsed.positional.empty()) return usageError("verify", "give one or more package files");
  package::TrustedKeys trusted = package::builtInKeys();
  if (parsed.has("key") && !keysOfFiles(parsed.all("key"), trusted, error)) return fail("verify", error);

  std::vector<FileVerdict> files(parsed.positional.size());
  bool allVerified = true;
  for (size_t i = 0; i < files.size(); ++i) {
    verifyFile(parsed.positional[i], trusted, files[i]);
    if (!files[i].error.empty()) fail("verify", files[i].error);
    allVerified = allVerified && files[i].isVerified();
  }
  std::ostringstream out;
  if (parsed.has("json")) printVerifyJson(out, files);
  else printText(out, files);
  std::cout << out.str();
  return allVerified ? 0 : 1;
}

}  // namespace pkgtool
