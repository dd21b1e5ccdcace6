// An upgrade writes only what changed: while an entry is inflated, its data are compared with
// the file the replaced version installed at its destination, and an equal file stays where
// it is (flash wears with every block written, and most files of a point release are equal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "staging/manifest.h"
#include "records/pathSet.h"
#include "platform/files.h"

// The installed file at an entry's destination, read in step with the entry's data.
class InstalledFile {
 public:
  // Opens the file at destination when it may stand for the entry: replacedFiles (may be null:
  // nothing is replaced) holds destination; nothing but a removal is pending for it, and
  // nothing at all for a directory above it (the commit would change what it stands in); and
  // it is a regular file (not a link) of the entry's size and permission bits, owned by the
  // user and group the installer's new files get. Silent; not open otherwise.
  InstalledFile(const Manifest& manifest, const PathSet* replacedFiles, const std::string& destination,
                uint32_t mode, uint32_t size);
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;

  bool isOpen() const { return fd.isOpen(); }
  // Whether the installed file goes on with exactly these bytes; reads past them. Silent; a
  // read error or a short file is a difference.
  bool continuesWith(const uint8_t* data, size_t size);
  // Copies the first size bytes of the installed file (those that were equal) to out. Silent;
  // false with errno set when they cannot be read back (EIO for a file that shrank) or written.
  bool copyStart(platform::OutFile& out, uint64_t size);

 private:
  platform::UniqueFd fd;
  std::unique_ptr<uint8_t[]> buffer;
  size_t bufferBytes = 0;
};

// The entry's data were equal to the installed file: the file stays, and the removal that
// replacing its version staged for it is withdrawn. Silent.
void keepInstalledFile(Manifest& manifest, const std::string& destination);
