// ContainerReader: the entries of a file container (part type 4) one after the other, each
// with its data as a stream, inflated on the fly from the part's compressed bytes. The one
// reader of the container: the installer's extraction and pkgtool take entries from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package/format.h"
#include "package/inflater.h"
#include "package/partWalker.h"

namespace package {

// One entry of the container: its fixed fields and its name, as the package states them.
struct FileEntry {
  uint32_t mode = 0;     // st_mode
  uint8_t variant = 0;   // 0: every device
  uint32_t size = 0;     // bytes of data after the name
  std::string name;

  bool isRegularFile() const { return (mode & entryTypeMask) == entryRegularFile; }
};

// What ContainerReader::next found.
enum class EntryStep {
  entry,        // an entry's header and name were read; its data follow
  end,          // the inflated data ended where an entry's header would begin
  cutHeader,    // they ended inside an entry's header
  cutName,      // they ended inside an entry's name
  cutData,      // they ended inside the data of the entry before, which the caller left unread
  nameTooLong,  // the header states a name longer than the caller's bound; the name is unread
};

class ContainerReader {
 public:
  // Reads the compressed bytes from part (borrowed, standing on the container's data; it must
  // outlive the reader), never past the end of the part and never more than one piece ahead.
  // check: whether zlib's own check value is verified (Inflater::Check).
  ContainerReader(PartInput& part, Inflater::Check check);
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // Passes over what is left of the current entry's data, then reads the next entry's header
  // and, unless its name is longer than maxNameBytes, its name into entry. Silent. Corrupt
  // compressed data ends the inflated data like its end (state() tells them apart).
  EntryStep next(FileEntry& entry, size_t maxNameBytes = SIZE_MAX);

  // Reads up to n bytes of the current entry's data into out, straight from the inflater, and
  // never past the entry's end. Returns the count; fewer than min(n, dataLeft()) only when the
  // inflated data ended. Silent.
  size_t readData(uint8_t* out, size_t n);
  // Bytes of the current entry's data not yet read.
  uint32_t dataLeft() const { return entryLeft; }

  // Every inflated byte delivered so far: headers, names and data.
  uint64_t inflatedBytes() const { return inflated; }
  // running while the compressed data may go on; ended when the zlib stream is complete;
  // failed on corrupt data or when zlib could not start.
  Inflater::State state() const { return inflater.state(); }
  // zlib's text for a failure.
  const char* failure() const { return inflater.failure(); }
  // Compressed bytes taken from the part but not used: after the end of the zlib stream, the
  // part's bytes that follow it, up to what the part still holds.
  size_t inputLeft() const { return inflater.inputLeft(); }

 private:
  // Up to n inflated bytes into out; fewer only when the inflated data ended.
  size_t inflate(uint8_t* out, size_t n);
  // Passes over n inflated bytes; false when the data ended first.
  bool skip(uint64_t n);

  PartInput& part;
  Inflater inflater;
  uint32_t entryLeft = 0;
  uint64_t inflated = 0;
};

}  // namespace package
