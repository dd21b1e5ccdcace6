// Inflating the file container and staging its regular files.
#include "package/extract.h"

#include <zlib.h>

#include <climits>
#include <cerrno>
#include <memory>

#include "console/messages.h"
#include "staging/stagedFile.h"
#include "package/bytes.h"
#include "package/format.h"
#include "platform/device.h"

namespace package {

namespace {

constexpr size_t inputChunk = 64 * 1024;
// Large enough that the staged file's writer passes it straight to write().
constexpr size_t copyChunk = 64 * 1024;
constexpr size_t skipChunk = 16 * 1024;
constexpr uint32_t typeMask = 0xF000;
constexpr uint32_t regularFile = 0x8000;

}  // namespace

struct InflatingReader::Inflater {
  Inflater() { initialised = inflateInit(&zs) == Z_OK; }
  ~Inflater() {
    if (initialised) inflateEnd(&zs);
  }
  z_stream zs = {};
  bool initialised = false;
};

InflatingReader::InflatingReader(PackageStream& stream) : stream(stream), inflater(new Inflater) {
  hasEnded = !inflater->initialised;
}

InflatingReader::~InflatingReader() = default;

size_t InflatingReader::read(void* out, size_t n) {
  if (hasEnded || n == 0) return 0;
  z_stream& zs = inflater->zs;
  zs.next_out = static_cast<Bytef*>(out);
  zs.avail_out = static_cast<uInt>(n);
  while (zs.avail_out > 0) {
    if (zs.avail_in == 0) {
      // The view stays valid until the next call on the stream, which is the next refill.
      std::span<const uint8_t> input = stream.take(inputChunk);
      if (input.empty()) {
        hasEnded = true;
        break;
      }
      zs.next_in = const_cast<Bytef*>(input.data());
      zs.avail_in = static_cast<uInt>(input.size());
    }
    int result = inflate(&zs, Z_PARTIAL_FLUSH);
    bool starved = result == Z_BUF_ERROR && zs.avail_in == 0;
    if (result != Z_OK && !starved) {
      hasEnded = true;
      break;
    }
  }
  size_t got = n - zs.avail_out;
  producedBytes += got;
  return got;
}

bool InflatingReader::skip(uint64_t n) {
  uint8_t scratch[skipChunk];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    if (read(scratch, want) < want) return false;
    n -= want;
  }
  return true;
}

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

bool isUnsafeEntryName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('\n') != std::string_view::npos)
    return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

size_t entryDestinationLength(const PackageRecord& record, size_t nameLength) {
  return 6 + (record.disabled ? 3 + record.name.size() : 0) + 1 + nameLength;
}

std::string entryDestination(const PackageRecord& record, std::string_view name) {
  std::string path = "/flash";
  if (record.disabled) path += "/x/" + record.name;
  if (name.empty() || name[0] != '/') path += '/';
  path += name;
  return path;
}

bool extractFiles(Console& console, PackageRecord& record, Manifest& manifest, PackageStream& stream) {
  InflatingReader in(stream);
  int deviceVariant = platform::hardwareVariant();
  std::unique_ptr<uint8_t[]> chunk;
  for (;;) {
    uint8_t header[entryHeaderSize];
    // The inflated data ends between entries (or inside a header): the signature judges the rest.
    if (in.read(header, sizeof header) < sizeof header) return true;
    uint32_t mode = readU16Le(header);
    uint8_t variant = header[23];
    uint32_t size = readU32Le(header + 24);
    const size_t nameLength = readU16Le(header + 28);
    // A destination longer than a path can be is refused before the name is read.
    if (entryDestinationLength(record, nameLength) >= PATH_MAX) {
      reportBrokenPackage(console, record);
      return false;
    }
    std::string name(nameLength, '\0');
    if (in.read(name.data(), name.size()) < name.size() || isUnsafeEntryName(name)) {
      reportBrokenPackage(console, record);
      return false;
    }
    // The package database is the installer's own: no package file may replace an entry of it
    // (nor wait under "/flash/x/" to be moved there when the package is enabled).
    if ((mode & typeMask) == regularFile && isDatabaseEntryName(name)) {
      reportBrokenPackage(console, record);
      return false;
    }
    bool wanted = (mode & typeMask) == regularFile && (variant == 0 || variant == deviceVariant);
    if (!wanted) {
      // Data that runs out here ends the container like a cut header would.
      if (!in.skip(size)) return true;
      continue;
    }
    std::string destination = entryDestination(record, name);
    platform::OutFile out = openStagedFile(manifest, destination, size, mode);
    if (!out.isOpen()) {
      errno = out.failure();
      reportWriteFailure(console, record, name.c_str());
      return false;
    }
    record.files.insert(destination);
    if (!chunk) chunk.reset(new uint8_t[copyChunk]);
    for (uint32_t left = size; left > 0;) {
      size_t want = std::min<size_t>(left, copyChunk);
      if (in.read(chunk.get(), want) < want) {
        reportBrokenPackage(console, record);
        return false;
      }
      if (!out.write(chunk.get(), want)) {
        errno = out.failure();
        reportWriteFailure(console, record, name.c_str());
        return false;
      }
      left -= static_cast<uint32_t>(want);
    }
    if (!out.close()) {
      reportWriteFailure(console, record, name.c_str());
      return false;
    }
    showInstallProgress(console, record, stream.positionInFile(), stream.totalSize());
  }
}

}  // namespace package
