// Parts, packages, bundles and signature slots.
#include "tools/pkgwriter/pkgwriter.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "package/bytes.h"
#include "package/partWalker.h"

using package::appendU16Le;

namespace pkgwriter {

namespace {

// A fixed-size field block of zeros, filled in at the format's offsets.
class Fields {
 public:
  // Every byte starts at zero, so fields left unset and the tail of a short name stay zero.
  explicit Fields(size_t size) : bytes(size, '\0') {}
  // The name is cut to nameFieldSize bytes, and exactly as many bytes are replaced as are written,
  // so the block's size never changes. A name of exactly nameFieldSize bytes fills the field with
  // no zero after it.
  void name(size_t offset, std::string_view name) {
    bytes.replace(offset, std::min(name.size(), package::nameFieldSize), name.substr(0, package::nameFieldSize));
  }
  void u32(size_t offset, uint32_t value) { package::storeU32Le(at(offset), value); }
  void u16(size_t offset, uint16_t value) { package::storeU16Le(at(offset), value); }
  void u8(size_t offset, uint8_t value) { *at(offset) = value; }
  const std::string& text() const { return bytes; }

 private:
  uint8_t* at(size_t offset) { return reinterpret_cast<uint8_t*>(bytes.data()) + offset; }
  std::string bytes;
};

// The hash selector part carries no data: it is a part header with length 0.
std::string selectorPart() { return part(package::partHashSelector, ""); }

}  // namespace

// lengthField is written as given. assemble passes the size of everything after the file header,
// and writePackageFile passes 0 and fills the field in once the size is known.
std::string fileHeader(uint32_t magic, uint32_t lengthField) {
  Fields header(package::fileHeaderSize);
  header.u32(package::fileMagicOffset, magic);
  header.u32(package::fileLengthOffset, lengthField);
  return header.text();
}

std::string partHeaderBytes(uint16_t type, uint32_t length) {
  Fields header(package::partHeaderSize);
  header.u16(package::partTypeOffset, type);
  header.u32(package::partLengthOffset, length);
  return header.text();
}

// The length field counts only the data, not the part header. For example, 10 bytes of data give a
// part of partHeaderSize + 10 bytes with 10 in its field.
std::string part(uint16_t type, std::string_view data) {
  std::string out;
  out.reserve(package::partHeaderSize + data.size());
  out += partHeaderBytes(type, static_cast<uint32_t>(data.size()));
  out.append(data);
  return out;
}

// size sums the parts alone, so the file header's length excludes the header itself, as
// writePackageFile's out.size() - fileHeaderSize does.
std::string assemble(const std::vector<std::string>& parts, uint32_t magic) {
  size_t size = 0;
  for (const std::string& p : parts) size += p.size();
  std::string out = fileHeader(magic, static_cast<uint32_t>(size));
  out.reserve(out.size() + size);
  for (const std::string& p : parts) out += p;
  return out;
}

// With flags the block has the larger headerWithFlagsSize; without them it is headerFixedSize and
// has no flags field.
std::string headerData(std::string_view name, uint32_t version, uint32_t buildTime, std::optional<uint32_t> flags) {
  using namespace package;
  Fields header(flags ? headerWithFlagsSize : headerFixedSize);
  header.name(headerNameOffset, name);
  header.u32(headerVersionOffset, version);
  header.u32(headerBuildTimeOffset, buildTime);
  if (flags) header.u32(headerFlagsOffset, *flags);
  return header.text();
}

// A 16-bit count comes first, then one fixed-size listEntrySize block per reference.
std::string listData(const std::vector<PackageRef>& list) {
  using namespace package;
  std::string out;
  appendU16Le(out, static_cast<uint16_t>(list.size()));
  for (const PackageRef& ref : list) {
    Fields entry(listEntrySize);
    entry.name(listNameOffset, ref.name);
    entry.u32(listMinVersionOffset, ref.minVersion);
    entry.u32(listMaxVersionOffset, ref.maxVersion);
    entry.u32(listTagOffset, static_cast<uint32_t>(ref.tag));
    out += entry.text();
  }
  return out;
}

// Only the low 16 bits of mode are stored.
std::string entryHeader(uint32_t mode, uint8_t variant, uint32_t size, uint16_t nameLength) {
  using namespace package;
  Fields header(entryHeaderSize);
  header.u16(entryModeOffset, static_cast<uint16_t>(mode));
  header.u8(entryVariantOffset, variant);
  header.u32(entrySizeOffset, size);
  header.u16(entryNameLengthOffset, nameLength);
  return header.text();
}

// Each entry is its header, its name, then its data, the same order deflateEntries streams. A
// source file is read whole into a buffer of sourceSize bytes.
std::string containerEntries(const std::vector<ContainerEntry>& entries) {
  std::string out;
  for (const ContainerEntry& e : entries) {
    out += entryHeader(e.mode, e.variant, e.dataSize(), static_cast<uint16_t>(e.name.size()));
    out += e.name;
    if (e.sourcePath.empty()) {
      out += e.data;
      continue;
    }
    std::ifstream in(e.sourcePath, std::ios::binary);
    std::string data(e.sourceSize, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    out += data;
  }
  return out;
}

// compressBound gives the largest output compress2 can produce, and the string is then cut to the
// size actually used. On failure the result is an empty string.
std::string compress(std::string_view raw, int level) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                level) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

// A rawContainer is used as the files part unchanged and wins over files. With neither, the
// package has no files part.
std::string packageParts(const PackageSpec& layout) {
  std::string out = partsBeforeContainer(layout);
  if (layout.rawContainer) out += part(package::partFiles, *layout.rawContainer);
  else if (layout.files) out += part(package::partFiles, compress(containerEntries(*layout.files)));
  return out + partsAfterContainer(layout);
}

// The parts are built in file order. writePackageFile streams the container between this call and
// partsAfterContainer, so keeping this split identical keeps streamed and in-memory output byte
// for byte equal.
std::string partsBeforeContainer(const PackageSpec& layout) {
  using namespace package;
  std::string out;
  if (layout.selector == HashSelector::beforeHeader) out += selectorPart();
  out += part(partHeader, headerData(layout.name, layout.version, layout.buildTime, layout.flags));
  if (layout.selector == HashSelector::afterHeader) out += selectorPart();
  if (layout.textBeforeArch) out += part(partTextBeforeArch, *layout.textBeforeArch);
  if (layout.arch) out += part(partArch, *layout.arch);
  if (layout.textAfterArch) out += part(partTextAfterArch, *layout.textAfterArch);
  if (layout.note) out += part(partNote, *layout.note);
  if (!layout.deps.empty()) out += part(partDeps, listData(layout.deps));
  if (!layout.provides.empty()) out += part(partProvides, listData(layout.provides));
  if (!layout.conflicts.empty()) out += part(partConflicts, listData(layout.conflicts));
  if (layout.imagePayload) out += part(partImage, *layout.imagePayload);
  return out;
}

// extraParts are whole parts, headers included, appended as they are. The signature part is all
// zeros until signFile or signFileInPlace fills it.
std::string partsAfterContainer(const PackageSpec& layout) {
  std::string out;
  for (const std::string& extra : layout.extraParts) out += extra;
  if (layout.signatureSize) out += part(package::partSignature, std::string(layout.signatureSize, '\0'));
  return out;
}

// The bundle header comes first, then each member's full package parts. The bundle signature comes
// after all members. A default-disabled part is written even when empty if writeDefaultDisabled is
// set.
std::string bundleParts(const BundleSpec& layout) {
  using namespace package;
  std::string out;
  if (layout.selector == HashSelector::beforeHeader) out += selectorPart();
  out += part(partBundle, headerData(layout.name, layout.version, layout.buildTime, layout.flags));
  if (layout.selector == HashSelector::afterHeader) out += selectorPart();
  if (layout.imagePayload) out += part(partImage, *layout.imagePayload);
  if (layout.writeDefaultDisabled || !layout.defaultDisabled.empty())
    out += part(partDefaultDisabled, listData(layout.defaultDisabled));
  for (const PackageSpec& member : layout.members) out += packageParts(member);
  if (layout.bundleSignatureSize) out += part(partBundleSignature, std::string(layout.bundleSignatureSize, '\0'));
  return out;
}

std::vector<SignatureSlot> signatureSlots(std::string_view file) {
  package::MemorySource source(file);
  return signatureSlots(source);
}

// For a signature part, the digest is closed at that part and copied. For a bundle signature, the
// walker's bundle digest is taken and always marked SHA-256. A walk that does not end cleanly
// yields no slots at all, never a partial list.
std::vector<SignatureSlot> signatureSlots(package::ByteSource& source) {
  using package::PartWalker;
  PartWalker walker(source, true);
  std::vector<SignatureSlot> slots;
  if (!walker.readFileHeader()) return slots;
  PartWalker::Step step;
  while ((step = walker.next()) == PartWalker::Step::part) {
    if (walker.type() == package::partBundleSignature) {
      SignatureSlot slot;
      slot.isBundleSignature = true;
      slot.dataOffset = walker.position();
      slot.length = walker.length();
      std::memcpy(slot.digest, walker.bundleDigest(), sizeof slot.digest);
      slot.sha256 = true;
      slots.push_back(slot);
      continue;
    }
    if (walker.type() != package::partSignature) continue;
    SignatureSlot slot;
    slot.digestBegin = walker.digestStart();
    walker.finishDigest();
    slot.dataOffset = walker.position();
    slot.length = walker.length();
    std::memcpy(slot.digest, walker.digest(), sizeof slot.digest);
    slot.sha256 = walker.usesSha256();
    slots.push_back(slot);
    // The signature check takes these bytes unhashed; the rest is hashed on the way out.
    walker.takeUnhashed(package::signatureReadSize(slot.length));
  }
  if (step != PartWalker::Step::end) slots.clear();
  return slots;
}

namespace {

// The signer's bytes must be non-empty and fit the slot; shorter ones are zero-padded to
// slot.length. For example, 60 bytes in a 64-byte slot get 4 zeros, so the file's size never
// changes.
bool fillSlot(std::string& file, const SignatureSlot& slot, const Signer& signer) {
  std::string bytes = signer(slot);
  if (bytes.empty() || bytes.size() > slot.length) return false;
  bytes.resize(slot.length, '\0');
  file.replace(slot.dataOffset, slot.length, bytes);
  return true;
}

}  // namespace

// Member slots are filled in the first walk and bundle slots in a second. A failure returns at
// once, leaving the file with the slots filled so far.
bool signFile(std::string& file, const Signer& signer) {
  bool hasBundleSignature = false;
  for (const SignatureSlot& slot : signatureSlots(file)) {
    if (slot.isBundleSignature) hasBundleSignature = true;
    else if (!fillSlot(file, slot, signer)) return false;
  }
  if (!hasBundleSignature) return true;
  // The bundle digest covers the member signatures just filled in: walk again.
  for (const SignatureSlot& slot : signatureSlots(file)) {
    if (slot.isBundleSignature && !fillSlot(file, slot, signer)) return false;
  }
  return true;
}

// The accepted form is major.minor, then optionally alpha, beta, rc or "." followed by an optional
// number. Each number has one to three digits and is at most 255.
bool parseVersion(std::string_view text, PackedVersion& version) {
  auto number = [&](size_t& at, uint32_t& out) {
    size_t start = at;
    out = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) out = out * 10 + (text[at++] - '0');
    return at > start && out <= 255;
  };
  size_t at = 0;
  uint32_t major, minor, last = 0;
  if (!number(at, major) || at >= text.size() || text[at++] != '.' || !number(at, minor)) return false;
  char kind = 'f';
  if (at < text.size()) {
    std::string_view rest = text.substr(at);
    struct Word {
      std::string_view text;
      char kind;
    } words[] = {{"alpha", 'a'}, {"beta", 'b'}, {"rc", 'c'}, {".", 'f'}};
    bool matched = false;
    for (const Word& w : words) {
      if (rest.substr(0, w.text.size()) != w.text) continue;
      kind = w.kind;
      at += w.text.size();
      matched = true;
      break;
    }
    if (!matched) return false;
    if (at < text.size() && !number(at, last)) return false;
    // "1.2." is refused: a "." suffix needs a number after it, while "1.2rc" is allowed with last
    // 0.
    if (kind == 'f' && at == text.size() && text.back() == '.') return false;
    if (at != text.size()) return false;
  }
  // Each field takes a byte. For example, "1.2rc3" packs as (1 << 24) | (2 << 16) | ('c' << 8) |
  // 3, and "1.2" packs with kind 'f' and last 0.
  version = (major << 24) | (minor << 16) | (static_cast<uint32_t>(kind) << 8) | last;
  return true;
}

}  // namespace pkgwriter
