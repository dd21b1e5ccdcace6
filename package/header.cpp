// Header and list parts of a package file.
#include "package/header.h"

#include "package/bytes.h"
#include "package/format.h"

namespace package {

namespace {

constexpr size_t textChunk = 16384;

// Reads the current part as text when it is of type, and steps on.
bool takeText(PackageStream& stream, int type, std::string& text) {
  if (stream.currentType() != type) return false;
  text.clear();
  readText(stream, text);
  stream.nextPart();
  return true;
}

}  // namespace

void readText(PackageStream& stream, std::string& text) {
  char chunk[textChunk];
  while (stream.partRemaining() > 0) {
    size_t want = std::min<size_t>(stream.partRemaining(), sizeof chunk);
    size_t got = stream.read(chunk, want);
    text.append(chunk, got);
    if (got < want) return;
  }
}

bool readList(PackageStream& stream, std::vector<PackageRef>& list) {
  uint8_t countBytes[listCountSize];
  stream.read(countBytes, sizeof countBytes);
  if (stream.failed()) return false;
  uint16_t count = readU16Le(countBytes);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[listEntrySize];
    stream.read(entry, sizeof entry);
    if (stream.failed()) return false;
    list.push_back(decodeListEntry(entry));
  }
  return true;
}

bool readHeader(PackageInfo& info, PackageStream& stream) {
  int type = stream.currentType();
  if (type != partHeader && type != partBundle) return false;
  info.noFileList = type == partBundle;

  uint8_t fixed[headerFixedSize];
  stream.read(fixed, sizeof fixed);
  if (stream.failed()) return false;
  HeaderFields fields = decodeHeaderFields(fixed);
  info.name = std::move(fields.name);
  info.version = fields.version;
  info.buildTime = fields.buildTime;

  // The flags field is optional: a 32-byte header part means no flags.
  uint8_t flags[headerWithFlagsSize - headerFlagsOffset];
  if (stream.read(flags, sizeof flags) == sizeof flags) {
    info.headerFlags = readU32Le(flags);
  } else {
    info.headerFlags = 0;
    stream.clear();
  }
  stream.nextPart();

  // Each optional part is looked for once, at its place in the order; one out of order stays current.
  takeText(stream, partTextBeforeArch, info.textBeforeArch);
  if (!takeText(stream, partArch, info.arch)) info.arch = "i386";
  takeText(stream, partTextAfterArch, info.textAfterArch);
  takeText(stream, partNote, info.note);
  struct ListPart {
    int type;
    std::vector<PackageRef>& list;
  } lists[] = {{partDeps, info.deps}, {partProvides, info.provides}, {partConflicts, info.conflicts}};
  for (ListPart& l : lists) {
    if (stream.currentType() != l.type) continue;
    if (!readList(stream, l.list)) return false;
    stream.nextPart();
  }
  if (stream.currentType() == partImage) info.isImage = true;
  return true;
}

}  // namespace package
