// Writing a package file straight to a file: the file container is deflated entry by entry,
// each file's data read from its own descriptor in chunks, the lengths are filled in at the
// end and the signatures in their places. Memory stays bounded whatever a tree holds (pkgtool
// build and sign; the in-memory writer of pkgwriter.h gives the same bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/pkgwriter/pkgwriter.h"

namespace pkgwriter {

// The size of the pieces file data are read, deflated and written in. What a write holds
// beside its entries' names is three such buffers and zlib's deflate state (about 256 KiB at
// level 9), whatever the size of the files.
constexpr size_t streamChunkBytes = 64 * 1024;

// How far a write has come: entries written and their data bytes, of the totals.
struct WriteProgress {
  size_t entriesDone = 0, entriesTotal = 0;
  uint64_t bytesDone = 0, bytesTotal = 0;
};
// Called after each piece of data; cheap calls are up to the callee.
using ProgressReport = std::function<void(const WriteProgress&)>;

// Writes layout as a whole package file to fd, a new regular file open for reading and
// writing, which must be empty. An entry with a source file is read from it (opened without
// following a link) while it is deflated; it must still be a regular file of the size
// recorded, else the write fails. The same layout gives the same bytes as
// assemble({packageParts(layout)}). Silent; false with error, naming the file that could not
// be read or that changed, or the write that failed, also when the package would pass 4 GiB.
bool writePackageFile(int fd, const PackageSpec& layout, const ProgressReport& progress, std::string& error);

// Copies the package file read from in (a file or a pipe) to out (a new, empty regular file
// open for reading and writing) part by part through one buffer, giving every package that has
// no signature part an empty one of signatureSize bytes (after its last part), and writes the
// file header's length anew. packages: the count of package headers (type 1) met. Silent;
// false with error: "not a package file" (no package magic), "not a complete package file" (a
// part cut short), or the failed write.
bool copyAddingSignatureParts(int in, int out, size_t signatureSize, size_t& packages, std::string& error);

// Fills every signature part (and bundle signature part) of the whole package file at fd, open
// for reading and writing, as signFile does: the file is read through one buffer to find the
// digests, and each signature is written in its place. Silent; false with error when the file
// is cut short, the signer fails (its own error is kept) or a write fails.
bool signFileInPlace(int fd, const Signer& signer, std::string& error);

}  // namespace pkgwriter
