// Carrying out a Manifest, and finishing one that was cut short.
//
// A commit goes in this order, so that a power loss at any moment leaves the tree as it was
// before or, after the next start finished it, as it is after:
//   1. check every change against the tree as it will be, and refuse before anything changes;
//   2. copy what waits on another file system (the RAM disk) beside its target;
//   3. write the commit record on flash, and sync: the record and every staged byte are durable;
//   4. removals, links, moves; the record goes;
//   5. sync.
// A move is a rename, so a move whose source is gone was carried out; that is all a restart
// needs to know where the commit stopped.
#include <fcntl.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "staging/commitRecord.h"
#include "staging/manifest.h"
#include "staging/plannedTree.h"
#include "platform/devicePaths.h"
#include "platform/device.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "platform/outputSink.h"

using platform::fs;

namespace {

bool isMove(const Change& change) { return change.kind == ChangeKind::move || change.kind == ChangeKind::stagedMove; }

bool exists(const std::string& path) {
  struct stat st;
  return fs().lstat(path, st) == 0;
}

std::string withoutTrailingSlashes(const std::string& path) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return bare;
}

void makeDirs(const std::string& path) {
  if (fs().mkdir(path, 0777) == 0 || errno == EEXIST) return;
  std::string parent = platform::parentDir(path);
  if (parent != path) makeDirs(parent);
  fs().mkdir(path, 0777);
}

// The nearest directory at or above path that is there now (not a link): where a file for
// path can wait on the file system that will hold it.
std::string nearestDirectory(const std::string& path, struct stat& st) {
  std::string dir = platform::deepestExisting(
      path, [&st](const std::string& at) { return fs().lstat(at, st) == 0 && S_ISDIR(st.st_mode); });
  return dir.empty() ? "/" : dir;
}

// Removes target: a file or a link, or a directory once it is empty; a target ending in '/'
// (a package directory) is emptied one level deep first, its dot entries left. A directory
// that is not empty yet is put on notEmpty for another try after the other removals.
void removeTarget(const std::string& target, std::vector<std::string>& notEmpty) {
  const bool wholeDirectory = target.size() > 1 && target.back() == '/';
  const std::string bare = withoutTrailingSlashes(target);
  if (!wholeDirectory) {
    if (fs().unlink(bare) == 0 || errno != EISDIR) return;
  } else {
    // "dir/" names what a link there points to; the link itself goes, never what it points to.
    struct stat st;
    if (fs().lstat(bare, st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      fs().unlink(bare);
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    fs().listDirectory(bare, names);
    for (const std::string& name : names) {
      if (!name.empty() && name[0] != '.') fs().unlink(bare + "/" + name);
    }
  }
  if (fs().rmdir(bare) != 0 && (errno == ENOTEMPTY || errno == EEXIST)) notEmpty.push_back(bare);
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

// Copies source into a new temporary file in dir, with the source's permission bits, on
// stable storage. Returns its path; empty (errno set, nothing left behind) on failure.
std::string copyInto(const std::string& source, const std::string& dir, CommitSpinner* spinner) {
  struct stat st;
  if (fs().stat(source, st) != 0) return "";
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return "";
  }
  platform::UniqueFd in(fs().open(source, O_RDONLY));
  if (!in.isOpen()) return "";
  std::string copy = (dir == "/" ? "" : dir) + "/" + platform::temporaryNameTemplate;
  platform::UniqueFd out(fs().mkstemp(copy));
  if (!out.isOpen()) return "";
  bool copied = copyAll(in.get(), out.get(), spinner) && fs().fchmod(out.get(), st.st_mode & 07777) == 0 &&
                fs().fsync(out.get()) == 0;
  const int error = errno;
  if (!out.close() || !copied) {
    fs().unlink(copy);
    errno = copied ? errno : error;
    return "";
  }
  return copy;
}

// Puts on stable storage, once each, the file systems that hold the directories given in turn
// (or, for one that does not exist, its nearest existing ancestor): a global sync would also
// wait for every other file system's writes, which the commit has no need of. A directory
// the same as the one before is not asked about again; nothing is kept per directory.
class FileSystemSync {
 public:
  void add(const std::string& dir) {
    if (dir == last) return;
    last = dir;
    struct stat st;
    const std::string existing =
        platform::deepestExisting(dir, [&st](const std::string& at) { return fs().stat(at, st) == 0; });
    if (!existing.empty() && synced.insert(st.st_dev).second) fs().syncFileSystem(existing);
  }

 private:
  std::set<dev_t> synced;
  std::string last;
};

// What the commit finds before it changes anything: the moves whose source is gone (a saved
// Manifest committed again), left out of the record, and the copies beside their targets of
// the sources that wait on another file system. Both are nearly always empty.
struct Plan {
  std::set<std::string, std::less<>> missingSources;
  std::vector<std::string> toCopy;
  std::map<std::string, std::string> copies;  // by target
  std::vector<std::string> copiedStagedFiles;

  const std::string& sourceOf(const std::string& target, const Change& change) const {
    auto it = copies.find(target);
    return it == copies.end() ? change.source : it->second;
  }
};

Plan planChanges(const Manifest& manifest) {
  Plan plan;
  // The targets come in order, so the files of a directory mostly follow each other: its
  // device is asked once for them, and nothing is kept for every directory.
  std::string lastParent;
  dev_t lastDevice = 0;
  for (const auto& [target, change] : manifest.changes) {
    if (!isMove(change)) continue;
    struct stat source;
    if (fs().lstat(change.source, source) != 0) {
      plan.missingSources.insert(target);
      continue;
    }
    std::string parent = platform::parentDir(target);
    if (parent != lastParent) {
      struct stat dirStat;
      nearestDirectory(parent, dirStat);
      lastDevice = dirStat.st_dev;
      lastParent = std::move(parent);
    }
    if (lastDevice != source.st_dev) plan.toCopy.push_back(target);
  }
  return plan;
}

// Step 1. Prints on errors the error each failing change would meet; false when there is one.
bool checkChanges(const Manifest& manifest, const Plan& plan, platform::OutputSink& errors) {
  PlannedTree tree([&](std::string_view path) {
    const std::optional<ChangeKind> kind = manifest.changes.kindAt(path);
    return (kind == ChangeKind::move || kind == ChangeKind::stagedMove) && !plan.missingSources.count(path);
  });
  for (const auto& [target, change] : manifest.changes) {
    if (change.kind == ChangeKind::remove) tree.remove(target);
  }
  tree.removeEmptiedDirectories();
  bool fits = true;
  auto put = [&](const std::string& target, const char* call, bool isLink) {
    int error = isLink ? tree.put(target) : tree.putMove(target);
    if (error == 0) return;
    // A link over a directory meets the name taken, as symlink reports it.
    platform::writeSystemError(errors, call, isLink && error == EISDIR ? EEXIST : error);
    fits = false;
  };
  for (const auto& [target, change] : manifest.changes) {
    if (change.kind == ChangeKind::link) put(target, "symlink", true);
  }
  for (const auto& [target, change] : manifest.changes) {
    // A move whose source is gone changes nothing: it is reported when it is carried out.
    if (!isMove(change) || plan.missingSources.count(target)) continue;
    put(target, "rename", false);
    // A staged file waits in a directory above its target. Only a put of that directory itself
    // looks into it, and that target sorts before this one: no later check can see the
    // temporary file, so it need not be forgotten (a path kept per file for nothing).
    if (change.kind == ChangeKind::move) tree.forget(change.source);
  }
  return fits;
}

// Step 2. A source on another file system than its target is copied beside the target, so
// that the record names only renames on flash. False when a copy fails (reported as the
// move's failure, on errors).
bool makeCopies(const Manifest& manifest, Plan& plan, CommitSpinner* spinner, platform::OutputSink& errors) {
  for (const std::string& target : plan.toCopy) {
    const Change& change = manifest.changes.at(target);
    struct stat dirStat;
    std::string copy = copyInto(change.source, nearestDirectory(platform::parentDir(target), dirStat), spinner);
    if (copy.empty()) {
      platform::writeSystemError(errors, "rename", errno);
      return false;
    }
    plan.copies.emplace(target, copy);
    if (change.kind == ChangeKind::stagedMove) plan.copiedStagedFiles.push_back(change.source);
  }
  return true;
}

// Step 3. Writes the record; its sync is the commit's first. Prints on errors on failure.
bool writeCommitRecord(const Manifest& manifest, const Plan& plan, platform::OutputSink& errors) {
  int fd = fs().open(platform::commitRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT) {
    makeDirs(platform::parentDir(platform::commitRecordPath));
    fd = fs().open(platform::commitRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  platform::OutFile out{platform::UniqueFd(fd)};
  if (fd < 0) out.setOpenFailure(errno);
  encodeCommitRecord(
      manifest,
      [&](const std::string& target, const Change& change) {
        return plan.missingSources.count(target) ? nullptr : &plan.sourceOf(target, change);
      },
      [&out](std::string_view piece) { out.write(piece.data(), piece.size()); });
  if (!out.close()) {
    platform::writeSystemError(errors, platform::commitRecordPath, errno);
    fs().unlink(platform::commitRecordPath);
    return false;
  }
  return true;
}

// Where a commit cut short had got to: the targets of the moves whose source is gone, so
// made. A removal or link at or above such a target came before the move and is done.
class MadeMoves {
 public:
  MadeMoves() = default;  // a commit from its start: nothing made yet
  explicit MadeMoves(const Manifest& changes) {
    for (const auto& [target, change] : changes.changes) {
      if (isMove(change) && !exists(change.source)) targets.insert(PlannedTree::normalize(target));
    }
  }
  bool isMade(const std::string& target) const { return targets.count(PlannedTree::normalize(target)) != 0; }
  bool cameBefore(const std::string& target) const {
    if (targets.empty()) return false;
    const std::string path = PlannedTree::normalize(target);
    if (targets.count(path)) return true;
    const std::string below = path == "/" ? path : path + "/";
    auto it = targets.lower_bound(below);
    return it != targets.end() && it->compare(0, below.size(), below) == 0;
  }

 private:
  std::set<std::string> targets;
};

void removeAll(const Manifest& changes, const MadeMoves& made) {
  std::vector<std::string> notEmpty;
  for (const auto& [target, change] : changes.changes) {
    if (change.kind == ChangeKind::remove && !made.cameBefore(target)) removeTarget(target, notEmpty);
  }
  // A directory that held other removed paths is empty now, the deepest first.
  for (auto it = notEmpty.rbegin(); it != notEmpty.rend(); ++it) fs().rmdir(*it);
}

// False when a link could not be made (reported on errors).
bool makeLinks(const Manifest& changes, const MadeMoves& made, platform::OutputSink& errors) {
  bool allDone = true;
  for (const auto& [target, change] : changes.changes) {
    if (change.kind != ChangeKind::link || made.cameBefore(target)) continue;
    makeDirs(platform::parentDir(target));
    // An emptied directory gives way to the link.
    if (fs().unlink(target) != 0 && errno == EISDIR) fs().rmdir(target);
    if (fs().symlink(change.source, target) != 0) {
      platform::writeSystemError(errors, "symlink", errno);
      allDone = false;
    }
  }
  return allDone;
}

// Renames source over target. False (errno set) when it cannot.
bool moveInto(const std::string& source, const std::string& target, const Change& change) {
  // The target's directory is there for nearly every move: try the rename first, and
  // create the directories (then rename again) only when it fails.
  if (fs().rename(source, target) == 0) return true;
  int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    makeDirs(platform::parentDir(target));
    if (fs().rename(source, target) == 0) return true;
    error = errno;
  }
  // An emptied directory gives way to the file.
  if ((error == EISDIR || error == ENOTEMPTY || error == EEXIST) && fs().rmdir(target) == 0) {
    if (fs().rename(source, target) == 0) return true;
    error = errno;
  }
  // Another mount of the same file system: copied beside the target and renamed over it.
  if (error == EXDEV) {
    struct stat dirStat;
    std::string copy = copyInto(source, nearestDirectory(platform::parentDir(target), dirStat), nullptr);
    if (!copy.empty() && fs().rename(copy, target) == 0) {
      if (change.kind == ChangeKind::stagedMove) fs().unlink(source);
      return true;
    }
    error = errno;
    if (!copy.empty()) fs().unlink(copy);
  }
  errno = error;
  return false;
}

// Step 4, also for a commit cut short (resuming): there a move whose source is gone was made,
// silently, and what came before it is not done again. plan (null when resuming) names the
// copies made. False when a change failed (reported on errors).
bool carryOut(const Manifest& changes, const Plan* plan, platform::OutputSink& errors) {
  const bool resuming = plan == nullptr;
  const MadeMoves made = resuming ? MadeMoves(changes) : MadeMoves();
  removeAll(changes, made);
  bool allDone = makeLinks(changes, made, errors);
  for (const auto& [target, change] : changes.changes) {
    if (!isMove(change) || made.isMade(target)) continue;
    if (!moveInto(resuming ? change.source : plan->sourceOf(target, change), target, change)) {
      platform::writeSystemError(errors, "rename", errno);
      allDone = false;
    }
  }
  return allDone;
}

// Syncs the file systems of the commit record and of the targets, or of the moves' sources as
// the plan (may be null) has them.
void syncFileSystemsOf(const Manifest& changes, bool sources, const Plan* plan) {
  FileSystemSync sync;
  for (const auto& [target, change] : changes.changes) {
    if (!sources) sync.add(platform::parentDir(target));
    else if (isMove(change)) sync.add(platform::parentDir(plan ? plan->sourceOf(target, change) : change.source));
  }
  sync.add(platform::parentDir(platform::commitRecordPath));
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

CommitResult commitManifest(Manifest& manifest, platform::OutputSink& errors, CommitSpinner* spinner) {
  if (manifest.empty()) {
    finishStaging(manifest);
    return CommitResult::complete;
  }
  Plan plan = planChanges(manifest);
  if (!checkChanges(manifest, plan, errors) || !makeCopies(manifest, plan, spinner, errors) ||
      !writeCommitRecord(manifest, plan, errors)) {
    for (const auto& [target, copy] : plan.copies) fs().unlink(copy);
    discardManifest(manifest);
    finishStaging(manifest);
    return CommitResult::refused;
  }
  manifest.isMarked = true;
  // The record and every staged byte on stable storage before the first change: the data
  // are the moves' sources, and a directory of them names their file system.
  syncFileSystemsOf(manifest, true, &plan);

  bool allDone = carryOut(manifest, &plan, errors);
  // What was copied beside its target is not needed where it waited; it goes while the
  // record still marks the run, so that a run killed here leaves nothing behind.
  for (const std::string& staged : plan.copiedStagedFiles) fs().unlink(staged);
  // The record goes before the last sync, which makes its removal durable with the changes
  // it describes.
  manifest.isMarked = endCommitRecord(manifest.isSaved);
  syncFileSystemsOf(manifest, false, nullptr);
  return allDone ? CommitResult::complete : CommitResult::incomplete;
}

bool completeInterruptedCommit(platform::OutputSink& errors) {
  std::string text;
  Manifest changes;
  if (!platform::readRegularFile(platform::commitRecordPath, text) || !decodeCommitRecord(text, changes)) return false;
  carryOut(changes, nullptr, errors);
  syncFileSystemsOf(changes, false, nullptr);
  return true;
}
