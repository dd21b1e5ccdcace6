// Staged temporary files and staged removals.
#include "staging/stagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "staging/commitRecord.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"

using platform::fs;

namespace {

// The deepest existing directory of dir (what platform::deepestExisting finds, probing with
// statfs), its statfs in st. A package's files come directory by directory, and on a first
// install those directories do not exist yet: the walk from the top then costs a probe per
// level for every file. When the last walk for the same directory ended at a directory that
// still exists, the walk would end there again: one probe, whose free space is needed anyway.
// Nothing in this process makes a directory while it stages; one that another hand made
// meanwhile only puts the temporary file higher in the same tree, where the commit finds it
// and copies it beside its target when it waits on another file system.
std::string deepestExistingDir(TemporaryDirectoryMemo& memo, const std::string& dir, struct statfs& st) {
  const bool isRemembered = !memo.deepest.empty() && memo.dir == dir;
  if (isRemembered && fs().statfs(memo.deepest, st) == 0) return memo.deepest;
  std::string d = platform::deepestExisting(dir, [&st](const std::string& path) { return fs().statfs(path, st) == 0; });
  memo.dir = dir;
  memo.deepest = d;
  return d;
}

// Where the temporary file for target goes: its own file system when that has room for
// the hint plus a fixed margin, the RAM disk otherwise.
std::string temporaryDirectory(TemporaryDirectoryMemo& memo, const std::string& target, uint64_t sizeHint) {
  std::string dir = platform::ramDir;
  if (sizeHint != 0) {
    struct statfs st;
    std::string d = deepestExistingDir(memo, platform::parentDir(target), st);
    if (!d.empty()) {
      uint64_t freeBytes = static_cast<uint64_t>(st.f_bfree) * static_cast<uint64_t>(st.f_bsize);
      if (sizeHint + 65536u < freeBytes) dir = d;
    }
  } else {
    struct stat st;
    if (fs().stat(platform::ramDir, st) != 0) dir = platform::tmpDir;
  }
  return dir;
}

}  // namespace

platform::OutFile openStagedFile(Manifest& manifest, const std::string& target, uint64_t sizeHint, uint32_t mode,
                                 size_t bufferBytes) {
  markStaging(manifest);
  std::string temp =
      temporaryDirectory(manifest.temporaryDirectoryMemo, target, sizeHint) + "/" + platform::temporaryNameTemplate;
  platform::UniqueFd fd(fs().mkstemp(temp));
  if (!fd.isOpen()) {
    platform::OutFile notOpen;
    notOpen.setOpenFailure(errno);
    return notOpen;
  }
  if (mode != 0) fs().fchmod(fd.get(), mode & 07777);
  putChange(manifest, target, Change{ChangeKind::stagedMove, temp});
  // mkstemp opened the file for reading and writing at offset 0; it is new, so nothing to truncate.
  return platform::OutFile(std::move(fd), bufferBytes);
}

void stageRemoval(Manifest& manifest, const std::string& path) {
  struct stat st;
  if (fs().stat(path, st) == 0) putChange(manifest, path, Change{ChangeKind::remove, ""});
  else withdrawChange(manifest, path);
}

bool claimDirectory(Manifest& manifest, const std::string& path) {
  auto it = manifest.changes.find(path);
  if (it != manifest.changes.end()) {
    if (it->second.kind != ChangeKind::remove) return false;
    manifest.changes.erase(it);
  }
  // A symbolic link is not a directory here: files written through it would land wherever
  // it points, and removing the package would empty that place.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st;
  if (fs().lstat(bare, st) != 0) return true;
  return S_ISDIR(st.st_mode);
}
