// Constants of the package file format (on disk; never change).
#pragma once

#include <cstdint>

namespace package {

constexpr uint32_t packageMagic = 0xBAD0F11E;
constexpr uint32_t alternateMagic = 0xA1100FFB;
constexpr uint32_t unreadableMagic = 0xFFFFFFFF;

constexpr uint32_t fileHeaderSize = 8;
constexpr uint32_t partHeaderSize = 6;

enum PartType : int {
  partHeader = 1,
  partText2 = 2,
  partDeps = 3,
  partFiles = 4,
  partSignature = 9,
  partArch = 16,
  partConflicts = 17,
  partBundle = 18,
  partProvides = 19,
  partDefaultDisabled = 20,
  partImage = 21,
  partNote = 23,
  partText24 = 24,
  partHashSelector = 25,
};

// Header part (types 1 and 18): name, version, build time, 8 unread bytes, optional flags.
constexpr uint32_t headerFixedSize = 32;
constexpr uint32_t headerNameSize = 16;
// List part entry (types 3, 17, 19, 20).
constexpr uint32_t listEntrySize = 32;
// File container entry header, before the name.
constexpr uint32_t entryHeaderSize = 30;

}  // namespace package
