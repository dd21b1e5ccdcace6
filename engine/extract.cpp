// Staging the regular files of a file container.
#include "engine/extract.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <span>

#include "console/messages.h"
#include "engine/unchangedFile.h"
#include "package/containerReader.h"
#include "package/names.h"
#include "platform/text.h"
#include "staging/stagedFile.h"

using package::ContainerReader;
using package::EntryStep;
using package::FileEntry;
using package::PackageStream;

bool isDatabaseEntryName(std::string_view name) {
  // The components as the file system sees them: empty ones and "." do not count.
  std::string_view wanted[] = {"var", "pdb"};
  size_t matched = 0;
  size_t start = 0;
  while (start <= name.size() && matched < 2) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (component != wanted[matched]) return false;
      ++matched;
    }
    start = end + 1;
  }
  return matched == 2;
}

size_t entryDestinationLength(const PackageRecord& record, size_t nameLength) {
  return 6 + (record.disabled ? 3 + record.name.size() : 0) + 1 + nameLength;
}

size_t longestEntryName(const PackageRecord& record) {
  const size_t base = entryDestinationLength(record, 0);
  return base < PATH_MAX ? std::min<size_t>(package::maxEntryNameBytes, PATH_MAX - 1 - base) : 0;
}

const char* entryRefusal(const PackageRecord& record, std::string_view name, bool isRegularFile) {
  if (const char* unsafe = package::unsafeEntryNameReason(name)) return unsafe;
  if (name.size() > longestEntryName(record))
    return "is too long for a path on the device, with the package's place in front";
  // The package database is the installer's own: no package file may replace an entry of it
  // (nor wait under "/flash/x/" to be moved there when the package is enabled).
  if (isRegularFile && isDatabaseEntryName(name))
    return "lies in the package database (/flash/var/pdb), which is the installer's own";
  return nullptr;
}

std::string entryDestination(const PackageRecord& record, std::string_view name) {
  std::string path = "/flash";
  if (record.disabled) path += "/x/" + record.name;
  if (name.empty() || name[0] != '/') path += '/';
  path += name;
  return path;
}

namespace {

// Large enough that the staged file's writer passes it straight to write().
constexpr size_t copyChunk = 64 * 1024;

// What one extraction works with, shared by its steps.
struct Extraction {
  Console& console;
  PackageRecord& record;
  Manifest& manifest;
  PackageStream& stream;
  const PathSet* replacedFiles;
  const int deviceVariant;
  ContainerReader in;
  std::unique_ptr<uint8_t[]> chunk;  // made at the first file written, not for a package without files

  uint8_t* buffer() {
    if (!chunk) chunk.reset(new uint8_t[copyChunk]);
    return chunk.get();
  }
};

bool broken(Extraction& x) {
  reportBrokenPackage(x.console, x.record);
  return false;
}

// error: the staged file's failure, or 0 when the failed call set errno itself.
bool writeFailed(Extraction& x, const std::string& name, int error) {
  if (error) errno = error;
  reportWriteFailure(x.console, x.record, platform::escapeControlBytes(name).c_str());
  return false;
}

enum class EntryRead { entry, end, broken };

// The next entry meant for this device: a regular file of variant 0 or the device's own. The
// others are passed over. Its data follows in the reader.
EntryRead readEntry(Extraction& x, FileEntry& entry) {
  // A name longer than a path can be is refused before it is read.
  const size_t maxName = longestEntryName(x.record);
  for (;;) {
    switch (x.in.next(entry, maxName)) {
      case EntryStep::entry: break;
      // The inflated data ends between entries, inside a header or inside the data of an entry
      // passed over: the signature judges the rest.
      case EntryStep::end:
      case EntryStep::cutHeader:
      case EntryStep::cutData: return EntryRead::end;
      case EntryStep::cutName:
      case EntryStep::nameTooLong: return EntryRead::broken;
    }
    if (entryRefusal(x.record, entry.name, entry.isRegularFile())) return EntryRead::broken;
    if (entry.isRegularFile() && (entry.variant == 0 || entry.variant == x.deviceVariant)) return EntryRead::entry;
  }
}

// Stages the entry's data at destination. An upgrade compares the data with the installed
// file first: while they are equal nothing is written, and a file equal to the end stays
// where it is.
bool stageEntryData(Extraction& x, const FileEntry& entry, const std::string& destination) {
  uint8_t* chunk = x.buffer();
  uint32_t left = entry.size;
  size_t pending = 0;  // bytes in chunk that differ from the installed file, not yet written
  InstalledFile installed(x.manifest, x.replacedFiles, destination, entry.mode, entry.size);
  if (installed.isOpen()) {
    for (; left > 0; left -= static_cast<uint32_t>(pending), pending = 0) {
      pending = std::min<size_t>(left, copyChunk);
      if (x.in.readData(chunk, pending) < pending) return broken(x);
      if (!installed.continuesWith(chunk, pending)) break;
    }
    if (left == 0) {
      keepInstalledFile(x.manifest, destination);
      x.record.files.insert(destination);
      return true;
    }
  }
  // The data come in chunks: no buffer of the writer's own.
  platform::OutFile out = openStagedFile(x.manifest, destination, entry.size, entry.mode, platform::OutFile::noBuffer);
  if (!out.isOpen()) return writeFailed(x, entry.name, out.failure());
  x.record.files.insert(destination);
  if (pending > 0) {
    // The equal start is read back from the installed file, then the first differing chunk.
    if (!installed.copyStart(out, entry.size - left) || !out.write(chunk, pending))
      return writeFailed(x, entry.name, out.failure());
    left -= static_cast<uint32_t>(pending);
  }
  while (left > 0) {
    size_t want = std::min<size_t>(left, copyChunk);
    if (x.in.readData(chunk, want) < want) return broken(x);
    if (!out.write(chunk, want)) return writeFailed(x, entry.name, out.failure());
    left -= static_cast<uint32_t>(want);
  }
  if (!out.close()) return writeFailed(x, entry.name, 0);
  return true;
}

}  // namespace

bool extractFiles(Console& console, PackageRecord& record, Manifest& manifest, PackageStream& stream,
                  int deviceVariant, const PathSet* replacedFiles) {
  // The package's signature covers every compressed byte; the zlib check value would repeat
  // that check at the cost of a pass over every inflated byte.
  Extraction x{console, record, manifest, stream, replacedFiles, deviceVariant,
               ContainerReader(stream, package::Inflater::Check::skip), nullptr};
  // What the staged files hold in memory (file list and Manifest) until the signature is read.
  const size_t heldBefore = manifest.changes.memoryBytes();
  FileEntry entry;
  for (;;) {
    switch (readEntry(x, entry)) {
      case EntryRead::end: return true;
      case EntryRead::broken: return broken(x);
      case EntryRead::entry: break;
    }
    const std::string destination = entryDestination(record, entry.name);
    if (!stageEntryData(x, entry, destination)) return false;
    // The Manifest's table can shrink when it is rebuilt (changes of an earlier version withdrawn).
    const size_t heldNow = manifest.changes.memoryBytes();
    if ((heldNow > heldBefore ? heldNow - heldBefore : 0) + record.files.memoryBytes() > maxStagedEntryBytes) {
      return broken(x);
    }
    showInstallProgress(console, record, stream.positionInFile(), stream.totalSize());
  }
}
