// The package file format in one place (on disk; never change): the part types, where every
// fixed field sits, and how much of a signature part is signature. Every reader and writer of
// package files takes these from here; the decoders below turn the fixed fields into values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/record.h"

namespace package {

// File header: magic and length (bytes after the header), never hashed.
constexpr uint32_t packageMagic = 0xBAD0F11E;
constexpr uint32_t alternateMagic = 0xA1100FFB;
// Not on disk: the magic a stream reports when the file header is cut short.
constexpr uint32_t unreadableMagic = 0xFFFFFFFF;
constexpr size_t fileMagicOffset = 0;   // u32
constexpr size_t fileLengthOffset = 4;  // u32
constexpr size_t fileHeaderSize = 8;

inline bool isPackageMagic(uint32_t magic) { return magic == packageMagic || magic == alternateMagic; }

// Part header: type and data length; the data follows. Parts stand back to back to the end of the file.
constexpr size_t partTypeOffset = 0;    // u16
constexpr size_t partLengthOffset = 2;  // u32
constexpr size_t partHeaderSize = 6;

enum PartType : int {
  partHeader = 1,            // the fixed fields of a package; restarts the package digest
  partTextAfterArch = 2,     // carried text, not interpreted
  partDeps = 3,              // list
  partFiles = 4,             // the file container
  partSignature = 9,
  partArch = 16,
  partConflicts = 17,        // list
  partBundle = 18,           // the fixed fields of a bundle, laid out as partHeader
  partProvides = 19,         // list
  partDefaultDisabled = 20,  // list
  partImage = 21,            // image payload, passed over
  partNote = 23,
  partTextBeforeArch = 24,   // carried text, not interpreted
  partHashSelector = 25,     // from its header on, the digest is SHA-256; never read
  partBundleSignature = 26,  // after a bundle's last member: signs the bundle digest (below)
};

// Header part (types 1 and 18). The flags field is optional: a 32-byte part means flags 0.
constexpr size_t nameFieldSize = 16;  // the bytes up to the first NUL, at most 16
constexpr size_t headerNameOffset = 0;
constexpr size_t headerVersionOffset = 16;    // u32
constexpr size_t headerBuildTimeOffset = 20;  // u32; 24..31 unread
constexpr size_t headerFixedSize = 32;
constexpr size_t headerFlagsOffset = 32;      // u32
constexpr size_t headerWithFlagsSize = 36;

// List part (types 3, 17, 19, 20): a u16 count, then the entries.
constexpr size_t listCountSize = 2;
constexpr size_t listEntrySize = 32;
constexpr size_t listNameOffset = 0;
constexpr size_t listMinVersionOffset = 16;   // u32; 20..23 unread
constexpr size_t listMaxVersionOffset = 24;   // u32, 0 = no upper bound
constexpr size_t listTagOffset = 28;          // s32

// File container entry header (inflated), followed by the name and the data.
constexpr size_t entryModeOffset = 0;         // u16 st_mode; 2..22 unread
constexpr size_t entryVariantOffset = 23;     // u8: 0 = every device
constexpr size_t entrySizeOffset = 24;        // u32
constexpr size_t entryNameLengthOffset = 28;  // u16
constexpr size_t entryHeaderSize = 30;
constexpr uint32_t entryTypeMask = 0xF000;
constexpr uint32_t entryRegularFile = 0x8000;

// Signature part (type 9): a 68-byte legacy signature, or the 132-byte form that appends an
// Ed25519 signature to it. What follows the signature is hashed like any part data.
constexpr size_t legacySignatureSize = 68;
constexpr size_t eddsaSignatureOffset = 68;
constexpr size_t eddsaSignatureSize = 64;
constexpr size_t longSignatureSize = 132;

// How many bytes of a signature part of this length are the signature (read unhashed):
// 132, 68, or 0 when the part is too short for either form.
constexpr size_t signatureReadSize(uint64_t partLength) {
  return partLength >= longSignatureSize ? longSignatureSize
         : partLength >= legacySignatureSize ? legacySignatureSize
                                             : 0;
}

// Bundle signature (type 26): one part after the last member of a bundle whose data is a
// signature in either form above (68 or 132 bytes; the same keys as a package's), signing the
// bundle digest. That digest is SHA-256 over, in file order: the 8-byte file header; every
// part before the first member's package header, header and data (the bundle header, the
// bundle's own parts, its image and default-disabled list, hash selectors); and each member's
// signature part, header and data. It is finished at the bundle signature's own part header,
// which it does not cover; nothing after it is covered. So a member cannot be dropped, added,
// swapped or reordered, nor a bundle field or the length field changed, without breaking it.
// No reader wants the type unless it checks it, so installers that do not know it pass over it.

// The digest buffer: 32 bytes, of which a SHA-1 digest fills the first 20.
constexpr size_t digestBufferSize = 32;
constexpr size_t sha1DigestSize = 20;

// Decoders of the fixed fields. Silent; the caller has checked that the bytes are there.
struct HeaderFields {
  std::string name;
  uint32_t version = 0;
  uint32_t buildTime = 0;
};
// From the first headerFixedSize bytes of a header part.
HeaderFields decodeHeaderFields(const uint8_t* bytes);
// One list entry of listEntrySize bytes.
PackageRef decodeListEntry(const uint8_t* bytes);

struct EntryHeader {
  uint32_t mode = 0;
  uint8_t variant = 0;
  uint32_t size = 0;
  uint16_t nameLength = 0;
};
// The entryHeaderSize bytes before an entry's name.
EntryHeader decodeEntryHeader(const uint8_t* bytes);

}  // namespace package
