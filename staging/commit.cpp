// Carrying out a Manifest, and the space check that comes before an upgrade's commit.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "staging/manifest.h"
#include "platform/device.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

using platform::fs;

namespace {

bool isMove(const Change& change) { return change.kind == ChangeKind::move || change.kind == ChangeKind::stagedMove; }

void makeDirs(const std::string& path) {
  if (fs().mkdir(path, 0777) == 0 || errno == EEXIST) return;
  std::string parent = platform::parentDir(path);
  if (parent != path) makeDirs(parent);
  fs().mkdir(path, 0777);
}

// Removes target; a directory is emptied one level deep (dot entries stay) and removed.
void removeTarget(const std::string& target) {
  if (fs().unlink(target) == 0) return;
  const int error = errno;
  if (error != EISDIR && error != ENOTDIR) return;
  // "dir/" names what a link there points to; the link itself goes, never what it points to.
  std::string bare = target;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st;
  if (fs().lstat(bare, st) == 0 && S_ISLNK(st.st_mode)) {
    fs().unlink(bare);
    return;
  }
  if (error != EISDIR) return;
  std::vector<std::string> names;
  fs().listDirectory(target, names);
  for (const std::string& name : names) {
    if (!name.empty() && name[0] != '.') fs().unlink(target + "/" + name);
  }
  fs().rmdir(target);
}

bool copyAll(int from, int to, CommitSpinner* spinner) {
  std::vector<char> buffer(16384);
  for (;;) {
    ssize_t n = fs().read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = fs().write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    if (spinner) spinner->tick();
  }
}

// A move across file systems: the copy goes to a temporary file beside the target and is
// renamed over it, so the live target is never truncated in place and a failed copy leaves
// it as it was. The temporary file has one fixed name per directory (copies are made one
// at a time): a commit cut short in the middle of a copy leaves that name behind, and the
// next commit of the same Manifest makes the same copy through it and renames it away.
bool copyFile(const std::string& source, const std::string& target, CommitSpinner* spinner) {
  struct stat st;
  if (fs().stat(source, st) != 0 || !S_ISREG(st.st_mode)) return false;
  platform::UniqueFd in(fs().open(source, O_RDONLY));
  if (!in.isOpen()) return false;
  std::string temp = crossDeviceCopyPath(target);
  platform::UniqueFd out(fs().open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  if (!out.isOpen()) return false;
  bool copied = copyAll(in.get(), out.get(), spinner) && fs().fchmod(out.get(), st.st_mode & 07777) == 0 &&
                fs().fsync(out.get()) == 0;
  copied = out.close() && copied;
  if (!copied || fs().rename(temp, target) != 0) {
    fs().unlink(temp);
    return false;
  }
  return true;
}

// Puts on stable storage each file system that holds one of paths (or, for a path that
// does not exist, its nearest existing ancestor), once: a global sync would also wait for
// every other file system's writes, which the commit has no need of.
void syncFileSystemsOf(const std::set<std::string>& paths) {
  std::set<dev_t> synced;
  for (const std::string& path : paths) {
    std::string existing = path;
    struct stat st;
    int found;
    while ((found = fs().stat(existing, st)) != 0 && existing != "/" && existing != ".") {
      existing = platform::parentDir(existing);
    }
    if (found == 0 && synced.insert(st.st_dev).second) fs().syncFileSystem(existing);
  }
}

}  // namespace

void CommitSpinner::tick() {
  static const char turns[] = "|/-\\";
  uint32_t now = platform::ticks();
  if (lastTick == 0) {
    lastTick = now;
  } else if (now - lastTick > 20) {
    lastTick += 20;  // catches up after a stall one step per call
    out.write("\b");
  } else {
    return;
  }
  out.write(std::string_view(&turns[index], 1));
  index = (index + 1) % 4;
  out.flush();
}

std::string crossDeviceCopyPath(const std::string& target) { return platform::parentDir(target) + "/.installer-copy"; }

bool commitManifest(Manifest& manifest, CommitSpinner* spinner) {
  // Everything staged must be on stable storage before the first change is carried out,
  // so that a power loss leaves either the old file or the whole new one. The staged data
  // are the sources of the moves; a directory of them names their file system.
  std::set<std::string> sourceDirs;
  for (const auto& [target, change] : manifest.changes) {
    if (isMove(change)) {
      sourceDirs.insert(platform::parentDir(change.source));
    }
  }
  syncFileSystemsOf(sourceDirs);
  bool allDone = true;
  for (const auto& [target, change] : manifest.changes) {
    if (change.kind == ChangeKind::remove) {
      removeTarget(target);
    } else if (change.kind == ChangeKind::link) {
      makeDirs(platform::parentDir(target));
      fs().unlink(target);
      if (fs().symlink(change.source, target) != 0) {
        std::perror("symlink");
        allDone = false;
      }
    }
  }
  for (const auto& [target, change] : manifest.changes) {
    if (!isMove(change)) continue;
    // The target's directory is there for nearly every move: try the rename first, and
    // create the directories (then rename again) only when it fails.
    if (fs().rename(change.source, target) == 0) continue;
    makeDirs(platform::parentDir(target));
    if (fs().rename(change.source, target) == 0) continue;
    if (errno == EXDEV) {
      if (copyFile(change.source, target, spinner)) {
        if (change.kind == ChangeKind::stagedMove) fs().unlink(change.source);
      } else {
        allDone = false;
      }
    } else {
      std::perror("rename");
      allDone = false;
    }
  }
  // The renames, links and removals themselves: the file systems of every target.
  std::set<std::string> targetDirs;
  for (const auto& [target, change] : manifest.changes) targetDirs.insert(platform::parentDir(target));
  syncFileSystemsOf(targetDirs);
  return allDone;
}

namespace {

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

void debitMove(SpaceEstimate& estimate, const std::string& source, const std::string& target) {
  if (!onFileSystem(estimate, target)) return;
  struct stat sourceStat;
  if (fs().stat(source, sourceStat) != 0) {
    creditRemoval(estimate, target);
    return;
  }
  struct stat dirStat;
  const std::string d = platform::deepestExisting(
      platform::parentDir(target), [&dirStat](const std::string& path) { return fs().stat(path, dirStat) == 0; });
  if (!d.empty() && dirStat.st_dev == sourceStat.st_dev) return;  // a rename: no new blocks
  estimate.projectedFree -= blocksOf(estimate, sourceStat);
  creditRemoval(estimate, target);
}

}  // namespace

bool hasSpaceFor(const Manifest& manifest) {
  SpaceEstimate estimates[2];
  estimates[0].mount = "/flash/boot";
  estimates[1].mount = "/flash";
  for (SpaceEstimate& e : estimates) {
    struct statfs st;
    // A block size of 0 would divide by zero below; such an answer counts as no answer.
    if (fs().statfs(e.mount, st) == 0 && st.f_bsize > 0) {
      e.blockSize = static_cast<int64_t>(st.f_bsize);
      e.freeNow = static_cast<int64_t>(st.f_bfree);
    }
    e.projectedFree = e.freeNow;
  }
  for (const auto& [target, change] : manifest.changes) {
    for (SpaceEstimate& e : estimates) {
      if (change.kind == ChangeKind::remove) creditRemoval(e, target);
      else if (isMove(change)) debitMove(e, change.source, target);
    }
  }
  for (const SpaceEstimate& e : estimates) {
    if (e.projectedFree < e.freeNow && e.projectedFree * e.blockSize <= 32768) return false;
  }
  return true;
}
