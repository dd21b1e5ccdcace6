// A package file decoded for people and scripts: every part with its fields, the entries of
// the file container, the digest each signature signs (inspect), and the per-package summary
// that diff compares. Decoding never fails on a malformed file: what is wrong is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/record.h"

namespace pkgtool {

struct HeaderView {
  std::string name;
  uint32_t version = 0, buildTime = 0;
  std::optional<uint32_t> flags;  // absent in the 32-byte form
  uint32_t extraBytes = 0;        // after the flags
  bool cut = false;               // fewer than 32 bytes
};

struct ListView {
  std::vector<PackageRef> entries;
  bool cut = false;  // the count promises more entries than the part holds (or no count)
  uint32_t extraBytes = 0;
};

struct EntryView {
  uint32_t mode = 0;
  uint8_t variant = 0;
  uint32_t size = 0;
  std::string name;
  std::string sha256;  // hex of the entry's data; empty for a directory or when the data is cut short
};

struct ContainerView {
  std::vector<EntryView> entries;
  uint64_t inflated = 0;
  std::string problem;  // empty when the zlib stream and the last entry are whole
  uint32_t trailingBytes = 0;  // after the zlib stream
};

struct PartView {
  size_t offset = 0;
  int type = 0;
  uint32_t length = 0;
  bool cut = false;  // the file ends inside the part's data
  HeaderView header;          // types 1, 18
  std::string text;           // types 2, 16, 23, 24
  ListView list;              // types 3, 17, 19, 20
  ContainerView container;    // type 4
  std::string dataSha256;     // types 9, 21, 26: hex of the data
};

struct DigestView {
  size_t signatureOffset = 0;  // of the signature part's header
  bool sha256 = false;
  size_t begin = 0, end = 0;   // the bytes hashed (a package's digest)
  std::string digest;          // hex, 20 or 32 bytes
  // A bundle signature: its digest covers the file header, the bundle's own parts and each
  // member's signature part (package/format.h), not the range above.
  bool isBundle = false;
};

struct FileView {
  std::string path;
  size_t size = 0;
  uint32_t magic = 0, lengthField = 0;
  std::vector<PartView> parts;
  bool cut = false;  // a part header or part data is cut short
  std::vector<DigestView> digests;  // only when the file is whole
};

// "package header", "file container", ... ("unknown" for other types).
const char* partName(int type);
// "68-byte legacy form", "132-byte form (legacy + EdDSA)" or "too short".
const char* signatureFormText(uint32_t length);
bool isKnownMagic(uint32_t magic);
// "package", "alternate package" or "not a package".
const char* magicKind(uint32_t magic);

// Decodes bytes (read from path). False only when bytes cannot hold the 8-byte file header.
bool decodeFile(const std::string& path, const std::string& bytes, FileView& view);

// One package of a file, or the header of a bundle, as diff compares it: its fields as text in
// a fixed order, and its files by name.
struct PackageSummary {
  bool isBundle = false;
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<EntryView> files;  // in container order
};

std::vector<PackageSummary> summarize(const FileView& view);

// The text of a relation: NAME[:MIN[:MAX[:TAG]]] as pkgtool build takes it, open bounds empty.
std::string relationText(const PackageRef& ref, bool withTag);

}  // namespace pkgtool
