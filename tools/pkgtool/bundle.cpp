// pkgtool bundle: a bundle header followed by complete member packages.
#include <cstdlib>
#include <iostream>
#include <map>
#include <span>

#include "package/format.h"
#include "package/names.h"
#include "package/partWalker.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

// Builds a bundle file from member packages. runBundle checks the options into a
// pkgwriter::BundleSpec and has pkgwriter::bundleParts write the bundle's own parts. It then
// appends each member's parts as memberParts cuts them from its file, just past that file's own
// header. Member names must be distinct, and every --default-disabled name must be one of them. A
// file header sized to the joined parts goes in front; with --key, members lacking a signature
// part get one, a zero-filled bundle signature part is appended, the header length is redone and
// the whole file is signed before it is written.
const char* bundleHelp = R"(usage: pkgtool bundle [options] --output FILE MEMBER.npk...

Joins packages made by 'pkgtool build' into one bundle file: a bundle header, an image
payload, an optional default-disabled list, then each member whole, in the order given, and
with --key a bundle signature over all of it.

  --name NAME               bundle name (at most 16 bytes)                   required
  --version VERSION         7.16, 7.15.3, 7.16beta2 or 0x07106602           required
  --build-time SECONDS      build time (default: $SOURCE_DATE_EPOCH, else now)
  --flags N                 header flags (default 0); --no-flags for the 32-byte header
  --image FILE              image payload part (type 21); without it the part is empty,
                            so the installer keeps the bundle (and its members) stored
  --no-image                no image part: the members are uninstalled at the next start
  --default-disabled NAME   a member installed disabled unless the user chose otherwise
                            (repeatable); --empty-default-disabled writes an empty list
  --sha256                  put a hash selector part before the bundle header
  --key FILE                sign every member with the keys of FILE (a member without a
                            signature part gets one; their digests change with --sha256),
                            then add the bundle signature (type 26) after the last member
  --output FILE             where the bundle goes
)";

// The first list holds options that take a value, read with parsed.last or parsed.all; the second
// holds bare switches, which only parsed.has tests.
const OptionSpec bundleOptions = {
    {"name", "version", "build-time", "flags", "image", "default-disabled", "output", "key"},
    {"no-flags", "sha256", "empty-default-disabled", "no-image"},
};

// The parts of a member package file and the name in its header; false when it is not one.
bool memberParts(const std::string& path, std::string& parts, std::string& name, std::string& error) {
  std::string bytes;
  if (!readWholeFile(path, bytes, error)) return false;
  using package::PartWalker;
  package::MemorySource source(bytes);
  PartWalker walker(source, false);
  // A file too short for a file header plus one part header, an unreadable file header, or any
  // magic other than packageMagic is refused here.
  if (bytes.size() < package::fileHeaderSize + package::partHeaderSize || !walker.readFileHeader() ||
      walker.magic() != package::packageMagic) {
    error = path + ": not a package file";
    return false;
  }
  PartWalker::Step step = walker.next();
  // One leading hash selector part is stepped over; the part after it must then be the package
  // header.
  if (step == PartWalker::Step::part && walker.type() == package::partHashSelector) step = walker.next();
  std::span<const uint8_t> header;
  if (step == PartWalker::Step::part && walker.type() == package::partHeader)
    header = walker.take(package::headerFixedSize);
  if (header.size() < package::headerFixedSize) {
    error = path + ": does not begin with a package header";
    return false;
  }
  name = package::decodeHeaderFields(header.data()).name;
  // Every part after the member's file header is kept byte for byte, including any hash selector
  // and signature part. Only the member's file header is dropped, since the bundle writes one of
  // its own.
  parts = bytes.substr(package::fileHeaderSize);
  return true;
}

}  // namespace

int runBundle(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, bundleOptions, parsed, error)) return usageError("bundle", error);
  if (parsed.help) {
    std::cout << bundleHelp;
    return 0;
  }
  std::string output = parsed.last("output");
  if (output.empty()) return usageError("bundle", "--output is required");
  if (parsed.positional.empty()) return usageError("bundle", "no member packages given");

  pkgwriter::BundleSpec layout;
  layout.name = parsed.last("name");
  if (layout.name.empty()) return usageError("bundle", "--name is required");
  if (layout.name.size() > package::nameFieldSize || !package::isValidPackageName(layout.name))
    return usageError("bundle", "bad bundle name '" + layout.name + "'");
  // A missing version and a malformed one get different messages; parseVersionArg accepts the
  // forms listed in the help.
  if (!parsed.has("version") || !parseVersionArg(parsed.last("version"), layout.version))
    return usageError("bundle", parsed.has("version") ? "bad version '" + parsed.last("version") + "'" : "--version is required");
  if (!buildTimeOption(parsed, layout.buildTime, error)) return usageError("bundle", error);
  uint32_t flags = 0;
  if (parsed.has("flags") && !parseNumber(parsed.last("flags"), flags)) return usageError("bundle", "bad flags");
  // With --no-flags, any --flags value is still parsed and checked, but layout.flags is left
  // unset, which the help ties to the shorter 32-byte header.
  if (!parsed.has("no-flags")) layout.flags = flags;
  if (parsed.has("image") && parsed.has("no-image")) return usageError("bundle", "--image and --no-image together");
  if (parsed.has("image")) {
    std::string payload;
    if (!readWholeFile(parsed.last("image"), payload, error)) return fail("bundle", error);
    layout.imagePayload = payload;
  } else if (!parsed.has("no-image")) {
    // The members of a bundle live in its stored image: without one the next start would
    // uninstall them.
    layout.imagePayload = "";
  }
  for (const std::string& name : parsed.all("default-disabled")) {
    if (name.size() > package::nameFieldSize || !package::isValidPackageName(name))
      return usageError("bundle", "bad member name '" + name + "'");
    layout.defaultDisabled.push_back(PackageRef{name});
  }
  // Only --empty-default-disabled sets this; the help has it write the list part even when no
  // names were given.
  layout.writeDefaultDisabled = parsed.has("empty-default-disabled");
  if (parsed.has("sha256")) layout.selector = pkgwriter::HashSelector::beforeHeader;

  // bundleParts returns the bundle's own parts without a file header; members follow them in
  // command-line order.
  std::string file = pkgwriter::bundleParts(layout);
  std::map<std::string, std::string> members;  // name -> the file that gave it
  for (const std::string& path : parsed.positional) {
    std::string parts, name;
    if (!memberParts(path, parts, name, error)) return fail("bundle", error);
    // The installer keeps one record per name: a second member of a name would take the
    // first one's place in the middle of the bundle's own install.
    auto [given, isNew] = members.emplace(name, path);
    if (!isNew) {
      return fail("bundle", "member " + platform::quoteBytes(name) + " is given twice: " + given->second + " and " +
                                path);
    }
    file += parts;
  }
  // This runs after every member is read because it needs the full name map. For example,
  // --default-disabled foo with members foo and bar passes, but --default-disabled baz fails.
  for (const PackageRef& disabled : layout.defaultDisabled) {
    if (!members.count(disabled.name))
      return fail("bundle", "--default-disabled " + platform::quoteBytes(disabled.name) + " names no member");
  }
  // The header is needed at this point because addMissingSignatureParts works on a whole file.
  // Without --key this is the final header, and its length field counts only the parts after it.
  file = pkgwriter::fileHeader(package::packageMagic, static_cast<uint32_t>(file.size())) + file;
  if (parsed.has("key")) {
    signer::SigningKeys keys;
    if (!readKeys(parsed.last("key"), keys, error)) return fail("bundle", error);
    // The members' new signature parts and the bundle signature share one size, chosen by whether
    // the keys include an EdDSA key.
    const size_t signatureSize = keys.hasEddsa ? package::longSignatureSize : package::legacySignatureSize;
    // Every member gets its signature part first: the bundle signature stays the last part.
    if (!addMissingSignatureParts(file, signatureSize, error)) return fail("bundle", error);
    // A zero-filled part at its final size, appended after the member signatures so it is the last
    // part and the layout is complete before signing.
    file += pkgwriter::part(package::partBundleSignature, std::string(signatureSize, '\0'));
    // Inserting signature parts made the first header's length stale, so it is replaced by one
    // counting everything after the file header.
    file = pkgwriter::fileHeader(package::packageMagic, static_cast<uint32_t>(file.size() - package::fileHeaderSize)) +
           file.substr(package::fileHeaderSize);
    // Signing comes last, over the finished bytes; if it fails, nothing is written.
    if (!signPackageFile(file, keys, error)) return fail("bundle", error);
  }
  // Every earlier failure returns before this point, so output is not touched unless the whole
  // bundle was built.
  if (!writeWholeFile(output, file, error)) return fail("bundle", error);
  return 0;
}

}  // namespace pkgtool
