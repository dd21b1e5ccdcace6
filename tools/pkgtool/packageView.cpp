// Decoding a whole package file for inspect and diff. It walks the parts as they stand, not as
// the installer's readers pick them, so that out-of-order and unknown parts show too.
#include "tools/pkgtool/packageView.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "crypto/digest.h"
#include "package/bytes.h"
#include "package/containerReader.h"
#include "package/format.h"
#include "package/partWalker.h"
#include "platform/text.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace pkgtool {

namespace {

using package::readU16Le;
using package::readU32Le;

// Compares only the file-type bits of the mode, so permission and other bits never change the
// answer.
bool isDirectory(const EntryView& entry) { return (entry.mode & S_IFMT) == S_IFDIR; }

std::string sha256Hex(const uint8_t* data, size_t size) {
  uint8_t digest[32];
  crypto::sha256(data, size, digest);
  return platform::hexText(digest, sizeof digest);
}

// A part shorter than the fixed header size is marked cut and left otherwise empty, because
// decodeHeaderFields reads that many bytes without a length check. The flags are read only when
// the part is long enough to hold them, and anything past them is counted rather than decoded, so
// a longer header from a newer writer still shows.
HeaderView decodeHeader(const uint8_t* data, uint32_t length) {
  HeaderView header;
  if (length < package::headerFixedSize) {
    header.cut = true;
    return header;
  }
  package::HeaderFields fields = package::decodeHeaderFields(data);
  header.name = std::move(fields.name);
  header.version = fields.version;
  header.buildTime = fields.buildTime;
  if (length >= package::headerWithFlagsSize) {
    header.flags = readU32Le(data + package::headerFlagsOffset);
    header.extraBytes = length - package::headerWithFlagsSize;
  }
  return header;
}

// The 16-bit count is trusted only as far as the part holds whole entries. Entry i starts at
// listCountSize + i * listEntrySize, so with a count of 3 the third entry starts two entry sizes
// past the count. The first entry that would run past length stops the walk with cut set, keeping
// the entries decoded so far.
ListView decodeList(const uint8_t* data, uint32_t length) {
  ListView list;
  if (length < package::listCountSize) {
    list.cut = true;
    return list;
  }
  uint32_t count = readU16Le(data);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = package::listCountSize + i * package::listEntrySize;
    if (at + package::listEntrySize > length) {
      list.cut = true;
      return list;
    }
    list.entries.push_back(package::decodeListEntry(data + at));
  }
  // Reached only when every counted entry fit, so this cannot underflow; it counts the bytes left
  // after the last entry.
  list.extraBytes = length - (package::listCountSize + count * package::listEntrySize);
  return list;
}

// Reads the container entry by entry through the installer's container reader, hashing each
// entry's data as it passes, so that a large package is never held inflated. The walk stands on
// the container's data.
ContainerView decodeContainer(package::PartWalker& walker) {
  ContainerView view;
  package::ContainerReader reader(walker, package::Inflater::Check::verify);
  // A reader that fails on construction yields a view with no entries and the problem set, so
  // callers need no separate error path.
  if (reader.state() == package::Inflater::State::failed) {
    view.problem = "inflate could not start";
    return view;
  }
  crypto::Digest hash(crypto::Digest::Kind::sha256);
  package::FileEntry entry;
  package::EntryStep step;
  // step keeps the last value next() returned, and the state switch below uses it to tell a clean
  // end from an entry cut short.
  while ((step = reader.next(entry)) == package::EntryStep::entry) {
    EntryView& shown = view.entries.emplace_back();
    shown.mode = entry.mode;
    shown.variant = entry.variant;
    shown.size = entry.size;
    shown.name = entry.name;
    if (isDirectory(shown)) continue;  // its data is passed over by the next step
    uint8_t window[65536];
    // The data is hashed through a fixed 64 KiB window, so the memory used does not grow with
    // entry size. A zero-byte read ends the loop early, leaving dataLeft above zero.
    while (reader.dataLeft() > 0) {
      size_t got = reader.readData(window, sizeof window);
      if (got == 0) break;
      hash.update(window, got);
    }
    uint8_t digest[32];
    hash.finish(digest);
    // A hash over partial data is never shown; sha256 stays empty when the entry's data ran out
    // early.
    if (reader.dataLeft() == 0) shown.sha256 = platform::hexText(digest, sizeof digest);
  }
  view.inflated = reader.inflatedBytes();
  // Each state gives its own problem text. Trailing bytes are counted only after a clean end: they
  // are the input the inflater buffered but did not use, plus what the walker has not handed out
  // yet.
  switch (reader.state()) {
    case package::Inflater::State::ended:
      if (step != package::EntryStep::end) view.problem = "the last entry is cut short";
      view.trailingBytes = static_cast<uint32_t>(reader.inputLeft() + walker.remaining());
      break;
    case package::Inflater::State::running: view.problem = "the zlib stream is cut short"; break;
    case package::Inflater::State::failed:
      view.problem = std::string("inflate error: ") + reader.failure();
      break;
  }
  return view;
}

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Joins with ", " and gives "(none)" for an empty list, so an empty part and an absent part read
// alike in a summary. Two refs named a and b with no bounds give "a, b".
std::string listText(const std::vector<PackageRef>& list, bool withTag) {
  std::string text;
  for (const PackageRef& ref : list) text += (text.empty() ? "" : ", ") + relationText(ref, withTag);
  return text.empty() ? "(none)" : text;
}

}  // namespace

const char* partName(int type) {
  switch (type) {
    case package::partHeader: return "package header";
    // Both text part types share one name; their type numbers still tell them apart wherever a
    // type is printed.
    case package::partTextAfterArch: return "text";
    case package::partDeps: return "dependencies";
    case package::partFiles: return "file container";
    case package::partSignature: return "signature";
    case package::partArch: return "architecture";
    case package::partConflicts: return "conflicts";
    case package::partBundle: return "bundle header";
    case package::partProvides: return "provides";
    case package::partDefaultDisabled: return "default-disabled";
    case package::partImage: return "image payload";
    case package::partNote: return "note";
    case package::partTextBeforeArch: return "text";
    case package::partHashSelector: return "hash selector";
    case package::partBundleSignature: return "bundle signature";
    default: return "unknown";
  }
}

// The form is chosen from the size signatureReadSize reads for this length, not from the length
// itself, so a longer part still maps to one of the known forms.
const char* signatureFormText(uint32_t length) {
  switch (package::signatureReadSize(length)) {
    case package::longSignatureSize: return "132-byte form (legacy + EdDSA)";
    case package::legacySignatureSize: return "68-byte legacy form";
    default: return "too short";
  }
}

bool isKnownMagic(uint32_t magic) { return package::isPackageMagic(magic); }

const char* magicKind(uint32_t magic) {
  return magic == package::packageMagic ? "package" : magic == package::alternateMagic ? "alternate package" : "not a package";
}

// A zero version is an open bound and prints as empty. With a tag, all four fields are written
// even when empty: a ref named x with no minimum, a maximum and tag 3 gives "x::MAX:3". Without a
// tag, trailing empty fields are dropped, so only a minimum gives "x:MIN".
std::string relationText(const PackageRef& ref, bool withTag) {
  std::string text = ref.name;
  std::string min = ref.minVersion ? versionText(ref.minVersion) : "";
  std::string max = ref.maxVersion ? versionText(ref.maxVersion) : "";
  if (withTag && ref.tag) return text + ":" + min + ":" + max + ":" + std::to_string(ref.tag);
  if (!max.empty()) return text + ":" + min + ":" + max;
  if (!min.empty()) return text + ":" + min;
  return text;
}

bool decodeFile(const std::string& path, const std::string& bytes, FileView& view) {
  using package::PartWalker;
  // Resetting the whole view first means a FileView reused across calls never keeps parts or
  // digests from an earlier file.
  view = FileView{};
  view.path = path;
  view.size = bytes.size();
  package::MemorySource source(bytes);
  PartWalker walker(source, false);
  if (!walker.readFileHeader()) return false;
  view.magic = walker.magic();
  view.lengthField = walker.lengthField();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Parts are recorded in file order, including unknown types, duplicates and parts out of order.
  // Decoding stops at the first cut part, which is recorded as the last entry.
  for (PartWalker::Step step; (step = walker.next()) != PartWalker::Step::end;) {
    PartView part;
    if (step == PartWalker::Step::cut) {
      // Only a header can be cut here: a part's data is checked below.
      part.offset = walker.position();
      part.type = -1;
      part.cut = true;
      view.parts.push_back(part);
      view.cut = true;
      break;
    }
    // offset is where the part header starts, and position() is where its data starts. The
    // signature digests below are matched against offset.
    part.offset = walker.partOffset();
    part.type = walker.type();
    part.length = walker.length();
    size_t start = walker.position();
    // This compares the remaining size rather than start + length, so a huge length field cannot
    // overflow. For example, with 100 bytes, data at 90 and a length of 20, only 10 bytes remain,
    // so the part is cut.
    if (bytes.size() - start < part.length) {
      part.cut = true;
      view.parts.push_back(part);
      view.cut = true;
      break;
    }
    const uint8_t* partData = data + start;
    switch (part.type) {
      case package::partHeader:
      case package::partBundle: part.header = decodeHeader(partData, part.length); break;
      case package::partTextAfterArch:
      case package::partArch:
      case package::partNote:
      case package::partTextBeforeArch: part.text = bytes.substr(start, part.length); break;
      case package::partDeps:
      case package::partConflicts:
      case package::partProvides:
      case package::partDefaultDisabled: part.list = decodeList(partData, part.length); break;
      // The container is read through the walker rather than partData, so the walker moves past
      // the part's data as it decodes.
      case package::partFiles: part.container = decodeContainer(walker); break;
      case package::partSignature:
      case package::partBundleSignature:
      case package::partImage: part.dataSha256 = sha256Hex(partData, part.length); break;
      default: break;
    }
    view.parts.push_back(std::move(part));
  }
  // Signature slots are computed only for a whole file, so digests stays empty whenever any part
  // was cut.
  if (!view.cut) {
    for (const pkgwriter::SignatureSlot& s : pkgwriter::signatureSlots(bytes)) {
      // A SHA-256 slot shows its whole digest buffer in hex; a SHA-1 slot shows only the SHA-1
      // size.
      std::string digest = platform::hexText(s.digest, s.sha256 ? package::digestBufferSize : package::sha1DigestSize);
      // Subtracting the part header size turns the slot's data offset into the offset of the
      // signature part's header, which is what PartView::offset holds. summarize relies on this to
      // pair each signature with its digest.
      view.digests.push_back(
          {s.dataOffset - package::partHeaderSize, s.sha256, s.digestBegin, s.dataOffset, digest, s.isBundleSignature});
    }
  }
  return true;
}

// Each header or bundle-header part opens a new package, and the parts after it fill that
// package's fields until the next header. fields runs parallel to packages, and the lambda always
// writes to the newest map, so it may be called only once a package exists.
std::vector<PackageSummary> summarize(const FileView& view) {
  // Every field in this order, "(none)" when its part is absent, so two summaries line up.
  static const char* const order[] = {"header", "name", "version", "build time", "flags", "arch", "text24", "text2",
                                      "note", "deps", "provides", "conflicts", "default-disabled", "image payload",
                                      "file container", "digest", "signature"};
  std::vector<PackageSummary> packages;
  std::vector<std::map<std::string, std::string>> fields;
  auto field = [&](const std::string& name, const std::string& value) {
    auto [at, isNew] = fields.back().emplace(name, value);
    // A duplicate part adds its value after "; " instead of overwriting, so both copies show in a
    // diff.
    if (!isNew) at->second += "; " + value;  // a part that stands twice
  };
  for (const PartView& part : view.parts) {
    if (part.type == package::partHeader || part.type == package::partBundle) {
      PackageSummary summary;
      summary.isBundle = part.type == package::partBundle;
      summary.name = part.header.name;
      packages.push_back(std::move(summary));
      fields.emplace_back();
      // A cut header records only the marker, and its later parts still attach to this package.
      if (part.header.cut) {
        field("header", "cut short");
        continue;
      }
      field("name", part.header.name);
      field("version", versionText(part.header.version));
      field("build time", std::to_string(part.header.buildTime));
      // The flags are missing only when the header part lacked room for them.
      field("flags", part.header.flags ? hex32(*part.header.flags) : "(none: 32-byte header)");
      continue;
    }
    // Parts before the first header have no package to join, and cut parts carry no decoded data,
    // so both are left out.
    if (packages.empty() || part.cut) continue;
    switch (part.type) {
      case package::partArch: field("arch", part.text); break;
      case package::partTextAfterArch: field("text2", part.text); break;
      case package::partTextBeforeArch: field("text24", part.text); break;
      case package::partNote: field("note", part.text); break;
      case package::partDeps: field("deps", listText(part.list.entries, false)); break;
      case package::partProvides: field("provides", listText(part.list.entries, true)); break;
      case package::partConflicts: field("conflicts", listText(part.list.entries, false)); break;
      case package::partDefaultDisabled: field("default-disabled", listText(part.list.entries, false)); break;
      case package::partImage:
        // Only the first 16 hex digits are kept, enough to tell two payloads apart in a diff.
        field("image payload", std::to_string(part.length) + " bytes, sha256 " + part.dataSha256.substr(0, 16));
        break;
      case package::partFiles:
        for (const EntryView& e : part.container.entries) packages.back().files.push_back(e);
        if (!part.container.problem.empty()) field("file container", part.container.problem);
        break;
      case package::partSignature: {
        std::string digest = "(not computed)";
        for (const DigestView& d : view.digests) {
          // The last digest whose signature part offset matches wins. With no match, for example
          // on a cut file with no digests, the text stays "(not computed)".
          if (d.signatureOffset == part.offset) digest = d.sha256 ? "SHA-256" : "SHA-1";
        }
        field("digest", digest);
        field("signature", std::string(signatureFormText(part.length)) + ", sha256 " + part.dataSha256.substr(0, 16));
        break;
      }
      default: break;
    }
  }
  // The fields are emitted in the fixed order. "header" shows only for a cut header and "file
  // container" only when it has a problem; every other absent field reads "(none)".
  for (size_t i = 0; i < packages.size(); ++i) {
    for (const char* name : order) {
      auto at = fields[i].find(name);
      if (at != fields[i].end()) packages[i].fields.emplace_back(name, at->second);
      else if (std::string(name) != "header" && std::string(name) != "file container")
        packages[i].fields.emplace_back(name, "(none)");
    }
  }
  return packages;
}

}  // namespace pkgtool
