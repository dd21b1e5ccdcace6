// The file container (part type 4): a zlib stream of file entries, inflated on the fly
// from the package stream and written through staged files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/console.h"
#include "staging/manifest.h"
#include "records/record.h"
#include "package/stream.h"

namespace package {

// Inflated bytes of the current part of a package stream. The compressed bytes are taken
// from the stream (so they are hashed and teed) and never read past the end of the part;
// output goes straight into the caller's memory. Corrupt data ends the output like its end.
class InflatingReader {
 public:
  explicit InflatingReader(PackageStream& stream);
  ~InflatingReader();
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;

  // Reads up to n inflated bytes; fewer only when the inflated data has ended.
  size_t read(void* out, size_t n);
  // Reads and discards n bytes; false when the data ends first.
  bool skip(uint64_t n);
  // The inflated data has ended (its end, corrupt data, or the end of the part).
  bool ended() const { return hasEnded; }
  uint64_t produced() const { return producedBytes; }

 private:
  struct Inflater;  // the zlib state, kept out of this header
  PackageStream& stream;
  std::unique_ptr<Inflater> inflater;
  bool hasEnded = false;
  uint64_t producedBytes = 0;
};

// An entry name that could leave its directory or break the files list: empty, a NUL or a
// newline, or a ".." component.
bool isUnsafeEntryName(std::string_view name);

// An entry name whose destination lies in the package database "/flash/var/pdb" (empty and
// "." components do not count): such a file would replace the installer's own records.
bool isDatabaseEntryName(std::string_view name);

// The length of an entry's destination (an upper bound by one when the name has its own "/").
size_t entryDestinationLength(const PackageRecord& record, size_t nameLength);

// Where an entry goes: "/flash", then "/x/<package>" for a package installed disabled, then
// "/" unless the name has one, then the name.
std::string entryDestination(const PackageRecord& record, std::string_view name);

// The stream's current part must be the file container. Stages every regular file meant for
// this device (variant 0 or the device's own) and adds its destination to record.files.
// Prints on failure (broken package, or the errno-based write error) and returns false;
// true when the inflated data has ended. The rest of the part is left to the next nextPart.
bool extractFiles(Console& console, PackageRecord& record, Manifest& manifest, PackageStream& stream);

}  // namespace package
