// Comparing an entry with the file the replaced version installed at its destination.
#include "engine/unchangedFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fileSystem.h"

namespace {

using platform::fs;

// The largest piece read from the installed file at once: the extraction's own chunk.
constexpr size_t readChunk = 64 * 1024;

// A pending change for the path would take the place of the installed file, and one for a
// directory above it would remove or replace what holds it: the commit would then not leave
// the installed file standing where it is now. A removal of the path itself is what replacing
// its version staged, and is withdrawn when the file stays.
bool commitLeavesInPlace(const Manifest& manifest, const std::string& path) {
  auto own = manifest.changes.find(path);
  if (own != manifest.changes.end() && own->second.kind != ChangeKind::remove) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    // A directory's change may be keyed with its trailing "/" or without it.
    if (manifest.changes.count(path.substr(0, slash)) || manifest.changes.count(path.substr(0, slash + 1))) {
      return false;
    }
  }
  return true;
}

// Reads exactly size bytes; false (errno EIO at a premature end) otherwise.
bool readFull(int fd, uint8_t* to, size_t size) {
  while (size > 0) {
    ssize_t n = fs().read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

InstalledFile::InstalledFile(const Manifest& manifest, const PathSet* replacedFiles,
                             const std::string& destination, uint32_t mode, uint32_t size) {
  if (!replacedFiles || !replacedFiles->count(destination) || !commitLeavesInPlace(manifest, destination)) return;
  struct stat st;
  auto standsFor = [&] {
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size && (st.st_mode & 07777) == (mode & 07777) &&
           platform::hasProcessOwner(st);
  };
  if (fs().lstat(destination, st) != 0 || !standsFor()) return;
  // Never through a link put there since, and never waiting on something that is no file.
  // Reading to compare leaves the access time alone: updating it would write to flash for
  // every file kept (the installer owns the file, so the system allows this).
  platform::UniqueFd opened(fs().open(destination, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME));
  const dev_t device = st.st_dev;
  const ino_t inode = st.st_ino;
  if (!opened.isOpen() || fs().fstat(opened.get(), st) != 0 || st.st_dev != device || st.st_ino != inode ||
      !standsFor()) {
    return;
  }
  fd = std::move(opened);
  // No larger than the file: most are small, and a 64 KiB block for each of thousands would
  // leave holes of that size in the heap.
  bufferBytes = std::max<size_t>(1, std::min<size_t>(readChunk, size));
  buffer.reset(new uint8_t[bufferBytes]);
}

bool InstalledFile::continuesWith(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t piece = std::min(size, bufferBytes);
    if (!readFull(fd.get(), buffer.get(), piece) || std::memcmp(buffer.get(), data, piece) != 0) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

bool InstalledFile::copyStart(platform::OutFile& out, uint64_t size) {
  if (fs().lseek(fd.get(), 0, SEEK_SET) != 0) return false;
  while (size > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size, bufferBytes));
    if (!readFull(fd.get(), buffer.get(), piece)) return false;
    if (!out.write(buffer.get(), piece)) {
      errno = out.failure();
      return false;
    }
    size -= piece;
  }
  return true;
}

void keepInstalledFile(Manifest& manifest, const std::string& destination) {
  auto it = manifest.changes.find(destination);
  if (it != manifest.changes.end() && it->second.kind == ChangeKind::remove) manifest.changes.erase(it);
}
