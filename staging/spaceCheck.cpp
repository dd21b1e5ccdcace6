// The space check that comes before an upgrade's commit: whether the changes leave enough
// free space on "/flash/boot" and "/flash".
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <string>

#include "staging/manifest.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"

using platform::fs;

namespace {

bool isMove(const Change& change) { return change.kind == ChangeKind::move || change.kind == ChangeKind::stagedMove; }

struct SpaceEstimate {
  std::string mount;
  int64_t blockSize = 1;
  int64_t projectedFree = 0;
  int64_t freeNow = 0;
};

bool onFileSystem(const SpaceEstimate& estimate, const std::string& path) {
  return path.compare(0, estimate.mount.size() + 1, estimate.mount + "/") == 0;
}

int64_t blocksOf(const SpaceEstimate& estimate, const struct stat& st) {
  return (static_cast<int64_t>(st.st_size) - 1 + estimate.blockSize) / estimate.blockSize;
}

void creditRemoval(SpaceEstimate& estimate, const std::string& path) {
  struct stat st;
  if (onFileSystem(estimate, path) && fs().lstat(path, st) == 0) estimate.projectedFree += blocksOf(estimate, st);
}

// The file system of the deepest directory that exists above a target, asked once per
// directory: the Manifest's targets come in order, so a directory's files follow each other.
class TargetDirectories {
 public:
  // False when no directory above target exists.
  bool deviceOf(const std::string& target, dev_t& device) {
    std::string dir = platform::parentDir(target);
    if (dir != lastDir) {
      struct stat st;
      nearest = platform::deepestExisting(dir, [&st](const std::string& path) { return fs().stat(path, st) == 0; });
      lastDevice = nearest.empty() ? 0 : st.st_dev;
      lastDir = std::move(dir);
    }
    device = lastDevice;
    return !nearest.empty();
  }
  // That directory, for the target deviceOf was last asked about (empty: none).
  const std::string& nearestOfLast() const { return nearest; }

 private:
  std::string lastDir;
  std::string nearest;
  dev_t lastDevice = 0;
};

void debitMove(SpaceEstimate& estimate, TargetDirectories& directories, const std::string& source,
               const std::string& target) {
  if (!onFileSystem(estimate, target)) return;
  dev_t device;
  const bool isThere = directories.deviceOf(target, device);
  // A file staged in the very directory the target's file system was asked in, as nearly every
  // one is: a rename, no new blocks, and nothing to ask about the file itself.
  if (isThere && platform::parentDir(source) == directories.nearestOfLast()) return;
  struct stat sourceStat;
  if (fs().stat(source, sourceStat) != 0) {
    creditRemoval(estimate, target);
    return;
  }
  if (isThere && device == sourceStat.st_dev) return;  // a rename: no new blocks
  estimate.projectedFree -= blocksOf(estimate, sourceStat);
  creditRemoval(estimate, target);
}

}  // namespace

bool hasSpaceFor(const Manifest& manifest) {
  SpaceEstimate estimates[2];
  estimates[0].mount = platform::flashBootDir;
  estimates[1].mount = platform::flashDir;
  for (SpaceEstimate& e : estimates) {
    struct statfs st;
    // A block size of 0 would divide by zero below; such an answer counts as no answer.
    if (fs().statfs(e.mount, st) == 0 && st.f_bsize > 0) {
      e.blockSize = static_cast<int64_t>(st.f_bsize);
      e.freeNow = static_cast<int64_t>(st.f_bfree);
    }
    e.projectedFree = e.freeNow;
  }
  TargetDirectories directories;
  for (const auto& [target, change] : manifest.changes) {
    for (SpaceEstimate& e : estimates) {
      if (change.kind == ChangeKind::remove) creditRemoval(e, target);
      else if (isMove(change)) debitMove(e, directories, change.source, target);
    }
  }
  for (const SpaceEstimate& e : estimates) {
    if (e.projectedFree < e.freeNow && e.projectedFree * e.blockSize <= 32768) return false;
  }
  return true;
}
