// Parts, packages, bundles and signature slots.
#include "tools/pkgwriter/pkgwriter.h"

#include <zlib.h>

#include <cstring>

#include "crypto/digest.h"
#include "package/bytes.h"

using package::appendU16Le;
using package::appendU32Le;
using package::readU16Le;
using package::readU32Le;

namespace pkgwriter {

std::string fileHeader(uint32_t magic, uint32_t lengthField) {
  std::string out;
  appendU32Le(out, magic);
  appendU32Le(out, lengthField);
  return out;
}

std::string part(uint16_t type, std::string_view data) {
  std::string out;
  out.reserve(package::partHeaderSize + data.size());
  appendU16Le(out, type);
  appendU32Le(out, static_cast<uint32_t>(data.size()));
  out.append(data);
  return out;
}

std::string assemble(const std::vector<std::string>& parts, uint32_t magic) {
  size_t size = 0;
  for (const std::string& p : parts) size += p.size();
  std::string out = fileHeader(magic, static_cast<uint32_t>(size));
  out.reserve(out.size() + size);
  for (const std::string& p : parts) out += p;
  return out;
}

namespace {

void appendName(std::string& out, std::string_view name) {
  std::string field(name.substr(0, package::headerNameSize));
  field.resize(package::headerNameSize, '\0');
  out += field;
}

std::string selectorPart() { return part(package::partHashSelector, ""); }

}  // namespace

std::string headerData(std::string_view name, uint32_t version, uint32_t buildTime, std::optional<uint32_t> flags) {
  std::string out;
  appendName(out, name);
  appendU32Le(out, version);
  appendU32Le(out, buildTime);
  out.append(8, '\0');
  if (flags) appendU32Le(out, *flags);
  return out;
}

std::string listData(const std::vector<PackageRef>& list) {
  std::string out;
  appendU16Le(out, static_cast<uint16_t>(list.size()));
  for (const PackageRef& ref : list) {
    appendName(out, ref.name);
    appendU32Le(out, ref.minVersion);
    appendU32Le(out, 0);
    appendU32Le(out, ref.maxVersion);
    appendU32Le(out, static_cast<uint32_t>(ref.tag));
  }
  return out;
}

std::string containerEntries(const std::vector<ContainerEntry>& entries) {
  std::string out;
  for (const ContainerEntry& e : entries) {
    appendU16Le(out, static_cast<uint16_t>(e.mode));
    out.append(21, '\0');
    out.push_back(static_cast<char>(e.variant));
    appendU32Le(out, static_cast<uint32_t>(e.data.size()));
    appendU16Le(out, static_cast<uint16_t>(e.name.size()));
    out += e.name;
    out += e.data;
  }
  return out;
}

std::string compress(std::string_view raw, int level) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                level) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

std::string packageParts(const PackageSpec& layout) {
  using namespace package;
  std::string out;
  if (layout.selector == HashSelector::beforeHeader) out += selectorPart();
  out += part(partHeader, headerData(layout.name, layout.version, layout.buildTime, layout.flags));
  if (layout.selector == HashSelector::afterHeader) out += selectorPart();
  if (layout.part24Text) out += part(partText24, *layout.part24Text);
  if (layout.arch) out += part(partArch, *layout.arch);
  if (layout.part2Text) out += part(partText2, *layout.part2Text);
  if (layout.note) out += part(partNote, *layout.note);
  if (!layout.deps.empty()) out += part(partDeps, listData(layout.deps));
  if (!layout.provides.empty()) out += part(partProvides, listData(layout.provides));
  if (!layout.conflicts.empty()) out += part(partConflicts, listData(layout.conflicts));
  if (layout.imagePayload) out += part(partImage, *layout.imagePayload);
  if (layout.rawContainer) out += part(partFiles, *layout.rawContainer);
  else if (layout.files) out += part(partFiles, compress(containerEntries(*layout.files)));
  for (const std::string& extra : layout.extraParts) out += extra;
  if (layout.signatureSize) out += part(partSignature, std::string(layout.signatureSize, '\0'));
  return out;
}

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
  return out;
}

namespace {

// Follows the stream's hashing rules over a whole file; calls onSignature at each type-9
// header with the finished digest buffer.
class HashWalk {
 public:
  bool run(std::string_view file, std::vector<SignatureSlot>& slots, std::vector<DigestRange>& ranges) {
    if (file.size() < package::fileHeaderSize) return false;
    size_t at = package::fileHeaderSize;
    size_t restart = at;
    while (at < file.size()) {
      if (file.size() - at < package::partHeaderSize) return false;
      const uint8_t* header = reinterpret_cast<const uint8_t*>(file.data() + at);
      int type = readU16Le(header);
      uint32_t length = readU32Le(header + 2);
      if (type == package::partHashSelector) {
        if (active != &sha256) restart = at;
        active = &sha256;
      } else if (type == package::partHeader) {
        finish();
        restart = at;
      }
      active->update(header, package::partHeaderSize);
      at += package::partHeaderSize;
      if (file.size() - at < length) return false;
      uint32_t unhashed = 0;
      if (type == package::partSignature) {
        finish();
        SignatureSlot slot;
        slot.dataOffset = at;
        slot.length = length;
        std::memcpy(slot.digest, buffer, sizeof buffer);
        slot.sha256 = active == &sha256;
        slots.push_back(slot);
        ranges.push_back({restart, at, slot.sha256});
        // The signature check takes these bytes unhashed; the rest is hashed on the way out.
        unhashed = length > 131 ? 132 : length > 67 ? 68 : 0;
      }
      active->update(file.data() + at + unhashed, length - unhashed);
      if (type == package::partSignature) restart = at + unhashed;
      at += length;
    }
    return true;
  }

 private:
  void finish() { active->finish(buffer); }

  crypto::Digest sha1{crypto::Digest::Kind::sha1};
  crypto::Digest sha256{crypto::Digest::Kind::sha256};
  crypto::Digest* active = &sha1;
  uint8_t buffer[32] = {};
};

}  // namespace

std::vector<SignatureSlot> signatureSlots(std::string_view file) {
  std::vector<SignatureSlot> slots;
  std::vector<DigestRange> ranges;
  if (!HashWalk().run(file, slots, ranges)) slots.clear();
  return slots;
}

std::vector<DigestRange> digestRanges(std::string_view file) {
  std::vector<SignatureSlot> slots;
  std::vector<DigestRange> ranges;
  if (!HashWalk().run(file, slots, ranges)) ranges.clear();
  return ranges;
}

bool signFile(std::string& file, const Signer& signer) {
  for (const SignatureSlot& slot : signatureSlots(file)) {
    std::string bytes = signer(slot);
    if (bytes.empty() || bytes.size() > slot.length) return false;
    bytes.resize(slot.length, '\0');
    file.replace(slot.dataOffset, slot.length, bytes);
  }
  return true;
}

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
    if (kind == 'f' && at == text.size() && text.back() == '.') return false;
    if (at != text.size()) return false;
  }
  version = (major << 24) | (minor << 16) | (static_cast<uint32_t>(kind) << 8) | last;
  return true;
}

}  // namespace pkgwriter
