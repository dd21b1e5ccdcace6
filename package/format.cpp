// Decoding the fixed fields of package files.
#include "package/format.h"

#include <cstring>

#include "package/bytes.h"

namespace package {

namespace {

// Stops at the first NUL within the 16-byte field, else takes all 16; "abc\0def" gives "abc", and
// a 17-character name gives its first 16. Always reads nameFieldSize bytes.
std::string nameField(const uint8_t* bytes) {
  const void* nul = std::memchr(bytes, 0, nameFieldSize);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : nameFieldSize;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// bytes is the start of a header part's data; flags are not decoded here.
HeaderFields decodeHeaderFields(const uint8_t* bytes) {
  return {nameField(bytes + headerNameOffset), readU32Le(bytes + headerVersionOffset),
          readU32Le(bytes + headerBuildTimeOffset)};
}

PackageRef decodeListEntry(const uint8_t* bytes) {
  PackageRef ref;
  ref.name = nameField(bytes + listNameOffset);
  ref.minVersion = readU32Le(bytes + listMinVersionOffset);
  ref.maxVersion = readU32Le(bytes + listMaxVersionOffset);
  // Stored as a u32 and taken as signed, so 0xFFFFFFFB reads as -5.
  ref.tag = static_cast<int32_t>(readU32Le(bytes + listTagOffset));
  return ref;
}

// Decodes four fields from fixed offsets; the other header bytes stay unread.
EntryHeader decodeEntryHeader(const uint8_t* bytes) {
  EntryHeader entry;
  entry.mode = readU16Le(bytes + entryModeOffset);
  entry.variant = bytes[entryVariantOffset];
  entry.size = readU32Le(bytes + entrySizeOffset);
  entry.nameLength = readU16Le(bytes + entryNameLengthOffset);
  return entry;
}

}  // namespace package
