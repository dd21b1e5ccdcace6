// Header and list parts of a package file.
#include "package/header.h"

#include <cstring>

#include "package/bytes.h"
#include "package/format.h"

namespace package {

namespace {

constexpr size_t textChunk = 16384;

// The bytes up to the first NUL, at most size of them.
std::string fixedName(const uint8_t* bytes, size_t size) {
  const void* nul = std::memchr(bytes, 0, size);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : size;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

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
  uint8_t countBytes[2];
  stream.read(countBytes, sizeof countBytes);
  if (stream.failed()) return false;
  uint16_t count = readU16Le(countBytes);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[listEntrySize];
    stream.read(entry, sizeof entry);
    if (stream.failed()) return false;
    PackageRef ref;
    ref.name = fixedName(entry, headerNameSize);
    ref.minVersion = readU32Le(entry + 16);
    ref.maxVersion = readU32Le(entry + 24);
    ref.tag = static_cast<int32_t>(readU32Le(entry + 28));
    list.push_back(std::move(ref));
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
  info.name = fixedName(fixed, headerNameSize);
  info.version = readU32Le(fixed + 16);
  info.buildTime = readU32Le(fixed + 20);

  // The flags field is optional: a 32-byte header part means no flags.
  uint8_t flags[4];
  if (stream.read(flags, sizeof flags) == sizeof flags) {
    info.headerFlags = readU32Le(flags);
  } else {
    info.headerFlags = 0;
    stream.clear();
  }
  stream.nextPart();

  // Each optional part is looked for once, at its place in the order; one out of order stays current.
  takeText(stream, partText24, info.part24Text);
  if (!takeText(stream, partArch, info.arch)) info.arch = "i386";
  takeText(stream, partText2, info.part2Text);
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
