// pkgtool build: one package from a directory tree and metadata.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "engine/extract.h"
#include "package/names.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgwriter/pkgwriter.h"
#include "tools/signer/signer.h"

namespace pkgtool {

namespace {

const char* buildHelp = R"(usage: pkgtool build [options] --output FILE [DIR]

Builds a package whose file container holds every regular file under DIR (sorted by name;
permission bits kept; owners and times left out, so equal input gives equal output). The
installer makes the directories its files need, so directories are no entries of their own.
What the installer does not install - a symbolic link, an empty directory, a device, pipe or
socket - is refused by name unless --pack-ignored is given. An entry the installer would
refuse as a broken package (a name holding a newline, a path too long for the device, a file
under var/pdb/, the installer's database) fails the build, named with the reason. Without DIR
the package has no file container. Without --key the package is unsigned, which a warning says.

  --name NAME            package name (at most 16 bytes)            required
  --version VERSION      7.16, 7.15.3, 7.16beta2, 7.16rc1 or 0x07106602 required
  --build-time SECONDS   build time (default: $SOURCE_DATE_EPOCH, else now)
  --arch ARCH            architecture part (absent: readers take i386)
  --note TEXT            note part
  --text2 TEXT, --text24 TEXT   the two carried text parts
  --flags N|boot-image|no-metadata   header flags (default 0; repeat to combine)
  --no-flags             write the 32-byte header without a flags field
  --dep NAME[:MIN[:MAX]]             dependency (repeatable)
  --provides NAME[:MIN[:MAX[:TAG]]]  provided name (repeatable)
  --conflicts NAME[:MIN[:MAX]]       conflicting package (repeatable)
  --image FILE           image payload part (type 21) with FILE's bytes
  --variant PATH=N       hardware variant byte of the entry PATH (repeatable)
  --sha256               put a hash selector part before the header (SHA-256 digest)
  --signature-size N     end with a zero-filled signature part of N bytes (68 or 132),
                         to be filled by a signer; default: no signature part
  --key FILE             sign with the keys of FILE (see 'pkgtool keygen'); without
                         --signature-size the part is 132 bytes with an Ed25519 key, else 68
  --pack-ignored         pack links, empty directories, devices, pipes and sockets too,
                         and a directory entry for every directory: the installer ignores
                         them on the device
  --metadata FILE        read options from FILE, one "key value" per line (keys as above
                         without "--"); the command line wins for single values
  --output FILE          where the package goes ("-": standard output)
)";

// The options that take a value come first, then the bare switches, matching the help text.
// parseOptions and addMetadata both check against this list.
const OptionSpec buildOptions = {
    {"name", "version", "build-time", "arch", "note", "text2", "text24", "flags", "dep", "provides", "conflicts", "image",
     "variant", "signature-size", "metadata", "output", "key"},
    {"no-flags", "sha256", "pack-ignored"},
};

// Each --flags value ORs in its bits. A value is either a flag name or any number parseNumber
// accepts, so "--flags boot-image --flags 4" gives bootImageFlag | 4. No values give 0.
bool parseFlags(const std::vector<std::string>& values, uint32_t& flags, std::string& error) {
  flags = 0;
  for (const std::string& v : values) {
    uint32_t bit;
    if (v == "boot-image") bit = bootImageFlag;
    else if (v == "no-metadata") bit = noMetadataFlag;
    else if (!parseNumber(v, bit)) {
      error = "bad flags '" + v + "'";
      return false;
    }
    flags |= bit;
  }
  return true;
}

// Parses each occurrence of --option into list, in the order parsed.all returns them. Only
// provides accepts a tag. The first bad relation or name stops the build with error set.
bool parseRelations(const Parsed& parsed, const char* option, bool withTag, std::vector<PackageRef>& list,
                    std::string& error) {
  for (const std::string& text : parsed.all(option)) {
    PackageRef ref;
    if (!parseRelation(text, withTag, ref, error)) return false;
    if (!package::isValidRelationName(ref.name)) {
      error = "bad name '" + ref.name + "' in --" + option;
      return false;
    }
    list.push_back(ref);
  }
  return true;
}

// Fills layout from the options, all but the files they name. Silent; every failure is a
// usage error.
bool packageSpecFromOptions(const Parsed& parsed, pkgwriter::PackageSpec& layout, std::string& error) {
  // last() is the value of the final occurrence, so a repeated --name keeps the last one. An empty
  // value is treated as missing.
  layout.name = parsed.last("name");
  if (layout.name.empty()) {
    error = "--name is required";
    return false;
  }
  if (layout.name.size() > package::nameFieldSize || !package::isValidPackageName(layout.name)) {
    error = "bad package name '" + layout.name + "'";
    return false;
  }
  // has() is used rather than an empty check, so an empty --version goes on to parseVersionArg and
  // is reported as bad, not as missing.
  if (!parsed.has("version")) {
    error = "--version is required";
    return false;
  }
  if (!parseVersionArg(parsed.last("version"), layout.version)) {
    error = "bad version '" + parsed.last("version") + "'";
    return false;
  }
  if (!buildTimeOption(parsed, layout.buildTime, error)) return false;
  uint32_t flags;
  if (!parseFlags(parsed.all("flags"), flags, error)) return false;
  // --no-flags leaves layout.flags unset. It clashes only with a nonzero result, so "--no-flags
  // --flags 0" is accepted.
  if (parsed.has("no-flags")) {
    if (flags) {
      error = "--no-flags and --flags exclude each other";
      return false;
    }
  } else {
    layout.flags = flags;
  }
  if (parsed.has("arch")) layout.arch = parsed.last("arch");
  if (parsed.has("note")) layout.note = parsed.last("note");
  if (parsed.has("text2")) layout.textAfterArch = parsed.last("text2");
  if (parsed.has("text24")) layout.textBeforeArch = parsed.last("text24");
  if (!parseRelations(parsed, "dep", false, layout.deps, error) ||
      !parseRelations(parsed, "provides", true, layout.provides, error) ||
      !parseRelations(parsed, "conflicts", false, layout.conflicts, error))
    return false;
  if (parsed.has("sha256")) layout.selector = pkgwriter::HashSelector::beforeHeader;
  // Stays 0 when --signature-size is absent. Any number parseNumber accepts is stored as given.
  uint32_t signatureSize = 0;
  if (parsed.has("signature-size") && !parseNumber(parsed.last("signature-size"), signatureSize)) {
    error = "bad signature size '" + parsed.last("signature-size") + "'";
    return false;
  }
  layout.signatureSize = signatureSize;
  return true;
}

// What an entry that the installer passes over is, for the message that names it; null for a
// regular file, which it installs, and for a directory that holds one, which it makes.
const char* ignoredKind(const pkgwriter::ContainerEntry& entry, const std::set<std::string>& madeDirectories) {
  // Only the file-type bits decide. A directory is not reported when a regular file lies below it,
  // as selectEntries worked out. Every type not listed, character or block device alike, is
  // reported as "device".
  switch (entry.mode & S_IFMT) {
    case S_IFREG: return nullptr;
    case S_IFDIR: return madeDirectories.count(entry.name) ? nullptr : "empty directory";
    case S_IFLNK: return "symbolic link";
    case S_IFIFO: return "pipe";
    case S_IFSOCK: return "socket";
    default: return "device";
  }
}

// Keeps the regular files of entries, or with packIgnored every entry. Returns the text naming
// the entries the installer will not install ("a (symbolic link), b (pipe)"), empty when none.
std::string selectEntries(std::vector<pkgwriter::ContainerEntry>& entries, bool packIgnored, size_t& ignoredCount) {
  std::set<std::string> madeDirectories;
  for (const pkgwriter::ContainerEntry& e : entries) {
    if ((e.mode & S_IFMT) != S_IFREG) continue;
    // Each prefix that ends just before a slash is a directory the installer makes: "etc/a/b" adds
    // "etc" and "etc/a".
    for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
      madeDirectories.insert(e.name.substr(0, slash));
  }
  // Only the first eight ignored entries are named and the rest are counted: eleven give eight
  // names and then " and 3 more".
  constexpr size_t namedAtMost = 8;
  std::string named;
  ignoredCount = 0;
  std::vector<pkgwriter::ContainerEntry> kept;
  for (pkgwriter::ContainerEntry& e : entries) {
    const char* kind = ignoredKind(e, madeDirectories);
    if (kind) {
      if (ignoredCount < namedAtMost)
        named += (named.empty() ? "" : ", ") + platform::escapeBytes(e.name) + " (" + kind + ")";
      ++ignoredCount;
    }
    // Regular files are always kept. With packIgnored every other entry is kept too, including
    // directories that hold files, which are kept but never reported.
    if (packIgnored || (e.mode & S_IFMT) == S_IFREG) kept.push_back(std::move(e));
  }
  if (ignoredCount > namedAtMost) named += " and " + std::to_string(ignoredCount - namedAtMost) + " more";
  entries = std::move(kept);
  return named;
}

// Names every entry that the installer would refuse, with the reason, by the installer's own
// rule; true when there is none. The package is judged as if installed disabled, its files
// then under "/flash/x/<name>/", the longest place it can have.
bool refuseWhatTheInstallerRefuses(const std::string& tree, const std::string& packageName,
                                   const std::vector<pkgwriter::ContainerEntry>& entries) {
  // Only the name and the disabled flag are set. entryRefusal judges each entry from this record,
  // its name and whether it is a regular file.
  PackageRecord record(packageName);
  record.disabled = true;
  constexpr size_t namedAtMost = 8;
  size_t refused = 0;
  for (const pkgwriter::ContainerEntry& e : entries) {
    const char* reason = entryRefusal(record, e.name, (e.mode & S_IFMT) == S_IFREG);
    if (!reason) continue;
    // Each of the first eight refusals is given as its own failure line; any beyond that are only
    // counted.
    if (++refused <= namedAtMost) fail("build", platform::quoteBytes(e.name) + " " + reason);
  }
  if (refused == 0) return true;
  std::string counted = std::to_string(refused) + (refused == 1 ? " entry" : " entries");
  // For example, twelve refusals give "12 entries (4 not named)".
  if (refused > namedAtMost) counted += " (" + std::to_string(refused - namedAtMost) + " not named)";
  fail("build", tree + " holds " + counted + " that the installer refuses, as a broken package");
  return false;
}

}  // namespace

// Order of work: parse options and answer --help, merge --metadata, fill the spec, add the image
// and then the tree and its variants, assemble, sign and write. Warnings are printed only after
// the file is written, so a failed write prints none.
int runBuild(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, buildOptions, parsed, error)) return usageError("build", error);
  if (parsed.help) {
    std::cout << buildHelp;
    return 0;
  }
  if (parsed.has("metadata")) {
    std::string text;
    if (!readWholeFile(parsed.last("metadata"), text, error)) return fail("build", error);
    // Metadata is merged before any option is read below, so every check that follows sees both
    // sources.
    if (!addMetadata(text, parsed.last("metadata"), buildOptions, parsed, error)) return usageError("build", error);
  }
  if (parsed.positional.size() > 1) return usageError("build", "one directory at most");
  std::string output = parsed.last("output");
  if (output.empty()) return usageError("build", "--output is required");
  // Checked before the tree is read, because a variant can only name an entry of a tree.
  if (parsed.has("variant") && parsed.positional.empty()) return usageError("build", "--variant needs a directory");

  pkgwriter::PackageSpec layout;
  if (!packageSpecFromOptions(parsed, layout, error)) return usageError("build", error);
  if (parsed.has("image")) {
    std::string payload;
    if (!readWholeFile(parsed.last("image"), payload, error)) return fail("build", error);
    layout.imagePayload = payload;
  }
  std::string packedIgnored;  // the warning, when --pack-ignored packed anything
  if (!parsed.positional.empty()) {
    const std::string& tree = parsed.positional[0];
    std::vector<pkgwriter::ContainerEntry> entries;
    if (!pkgwriter::collectTree(tree, entries, error)) return fail("build", error);
    size_t ignoredCount = 0;
    std::string ignored = selectEntries(entries, parsed.has("pack-ignored"), ignoredCount);
    // Refusals are judged only on the entries selectEntries kept, and before the ignored-entry
    // error, so a tree with both kinds reports its refusals first. It returns 1 directly, because
    // fail has already given the messages.
    if (!refuseWhatTheInstallerRefuses(tree, layout.name, entries)) return 1;
    std::string counted = std::to_string(ignoredCount) + (ignoredCount == 1 ? " entry" : " entries");
    // Without --pack-ignored, ignored entries fail the build. With it they only give a warning,
    // which waits until the file is written.
    if (!ignored.empty() && !parsed.has("pack-ignored")) {
      return fail("build", tree + " holds " + counted + " that the installer does not install: " + ignored +
                               "; leave them out, or give --pack-ignored to pack them anyway");
    }
    if (!ignored.empty()) packedIgnored = "packed " + counted + " that the installer ignores on the device: " + ignored;
    for (const std::string& assignment : parsed.all("variant")) {
      // rfind splits at the last '=', so "a=b=3" names the entry "a=b" with variant 3. Values
      // above 255 do not fit in the variant byte and are refused.
      size_t eq = assignment.rfind('=');
      uint32_t variant;
      if (eq == std::string::npos || !parseNumber(assignment.substr(eq + 1), variant) || variant > 255)
        return usageError("build", "bad --variant '" + assignment + "' (PATH=N)");
      std::string path = assignment.substr(0, eq);
      bool found = false;
      // Every kept entry with that name gets the variant, and a later --variant for the same path
      // overwrites an earlier one. An entry that selection left out counts as not found.
      for (pkgwriter::ContainerEntry& e : entries) {
        if (e.name != path) continue;
        e.variant = static_cast<uint8_t>(variant);
        found = true;
      }
      if (!found) return fail("build", "--variant names no entry: " + path);
    }
    layout.files = std::move(entries);
  }

  // The file is assembled unsigned first, and signPackageFile then fills the signature in the
  // finished bytes.
  std::string file = pkgwriter::assemble({pkgwriter::packageParts(layout)});
  if (parsed.has("key")) {
    signer::SigningKeys keys;
    if (!readKeys(parsed.last("key"), keys, error)) return fail("build", error);
    if (!signPackageFile(file, keys, error)) return fail("build", error);
  }
  if (!writeWholeFile(output, file, error)) return fail("build", error);
  if (!packedIgnored.empty()) warn("build", packedIgnored);
  if (!parsed.has("key")) {
    warn("build", "no --key: the package is unsigned, and the installer refuses it until 'pkgtool sign' signs it");
  }
  return 0;
}

}  // namespace pkgtool
