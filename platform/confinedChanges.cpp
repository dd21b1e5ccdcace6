// The real file system's changes: below "/flash", "/ram" and "/rw" every one is made in a
// directory resolved beneath the path's first component without following a link, so that a
// link planted in the tree carries no change out of it. Elsewhere (a test's or a tool's own
// files) paths are taken as they stand.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/fileSystem.h"
#include "platform/files.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace platform {
namespace {

// The places a change may not be carried out of by a link planted below them.
const char* const confinedPlaces[] = {"flash", "ram", "rw"};

// The components of path, empty ones and "." left out.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// components joined by '/', the last one left out unless withLast.
std::string joined(const std::vector<std::string>& parts, bool withLast) {
  std::string text;
  for (size_t i = 0; i + (withLast ? 0 : 1) < parts.size(); ++i) {
    if (i) text += '/';
    text += parts[i];
  }
  return text;
}

// Letters for temporary names: unpredictable enough that two runs do not collide, like mkstemp's.
uint64_t randomBits() {
  static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                          static_cast<uint64_t>(::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&state);
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

bool isWriteOpen(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_ACCMODE) != O_RDONLY; }

// Whether a change at the path of these components is confined beneath its first one.
bool isConfined(const std::vector<std::string>& parts) {
  return parts.size() >= 2 && std::any_of(std::begin(confinedPlaces), std::end(confinedPlaces),
                                          [&](const char* place) { return parts[0] == place; });
}

bool climbsOut(const std::vector<std::string>& parts) {
  return std::find(parts.begin() + 1, parts.end(), "..") != parts.end();
}

}  // namespace

#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
namespace {

// openat2 that follows no link (a magic one neither) on the way to path, nor at path itself.
long openFollowingNoLink(int dir, const std::string& path, uint64_t flags, mode_t mode, uint64_t resolve) {
  struct open_how how = {};
  how.flags = flags;
#ifdef O_LARGEFILE
  // What the C library's open adds on a 32-bit build; the system call does not. Not to an
  // O_PATH open, which takes no other flags (EINVAL).
  if (!(flags & O_PATH)) how.flags |= O_LARGEFILE;
#endif
  how.mode = (flags & O_CREAT) ? (mode & 07777) : 0;  // openat2 refuses any other mode
  how.resolve = resolve | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
}

}  // namespace
#endif

int RealFileSystem::resolveBeneath(const std::vector<std::string>& parts) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    // Nearly always no link lies anywhere on the way: one call resolves the whole directory.
    long fd = openFollowingNoLink(AT_FDCWD, resolve("/" + joined(parts, false)), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, 0);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) hasOpenat2 = false;  // an older kernel (the device's)
    else if (errno != ELOOP) return -1;
    // A link somewhere: in the root or the place itself (allowed), or below it (not).
  }
#endif
  return resolveFromPlace(parts);
}

int RealFileSystem::resolveFromPlace(const std::vector<std::string>& parts) {
  // The place itself is the system's to choose, a link or not.
  UniqueFd dir(*this, ::open(resolve("/" + parts[0]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.isOpen() || parts.size() == 2) return dir.release();
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    std::string middle = joined(std::vector<std::string>(parts.begin() + 1, parts.end()), false);
    long fd = openFollowingNoLink(dir.get(), middle, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_BENEATH);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP) errno = ENOTDIR;  // a link on the way: not a directory here
    return -1;
  }
#endif
  // One component at a time, as on a kernel without openat2.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    // A link opened with O_NOFOLLOW is no directory: ENOTDIR.
    UniqueFd next(*this, ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.isOpen()) return -1;
    dir = std::move(next);
  }
  return dir.release();
}

int RealFileSystem::directoryBeneath(const std::string& path, std::string& name) {
  const std::vector<std::string> parts = components(path);
  if (!isConfined(parts)) {
    name = resolve(path);
    return AT_FDCWD;
  }
  if (climbsOut(parts)) {
    errno = EPERM;  // nothing climbs out of the place
    return -1;
  }
  // Right in the place, the path names the directory exactly as resolving the place would:
  // links in the root and at the place are followed, the last component never is.
  if (parts.size() == 2) {
    name = resolve("/" + joined(parts, true));
    return AT_FDCWD;
  }
  name = parts.back();
  // Resolved again for every change, never kept: a directory held open from an earlier change
  // may since have been renamed or replaced by another hand, and the change would land there.
  return resolveBeneath(parts);
}

template <typename Change>
int RealFileSystem::changeAt(const std::string& path, Change change) {
  std::string name;
  int dir = directoryBeneath(path, name);
  if (dir == -1) return -1;
  UniqueFd owned(*this, dir == AT_FDCWD ? -1 : dir);
  return change(dir, name);
}

int RealFileSystem::open(const std::string& path, int flags, mode_t mode) {
  const std::vector<std::string> parts = components(path);
  if (!isWriteOpen(flags) || !isConfined(parts)) return ::open(resolve(path).c_str(), flags | O_CLOEXEC, mode);
  if (climbsOut(parts)) {
    errno = EPERM;
    return -1;
  }
  // Below a confined place a write open follows no link in the last component either.
  flags |= O_NOFOLLOW | O_CLOEXEC;
  const std::string resolved = resolve("/" + joined(parts, true));
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2 && parts.size() > 2) {
    // Nearly always no link lies anywhere on the way: the call that opens the file resolves
    // its directory too, following no link, as resolveBeneath would.
    long fd = openFollowingNoLink(AT_FDCWD, resolved, static_cast<uint64_t>(flags), mode, 0);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP) {
      // A link in the root or at the place (allowed), below the place (ENOTDIR), or at the
      // file itself (ELOOP again): the way the directory is resolved tells which.
      UniqueFd dir(*this, resolveFromPlace(parts));
      if (!dir.isOpen()) return -1;
      return ::openat(dir.get(), parts.back().c_str(), flags, mode);
    }
    if (errno != ENOSYS) return -1;
    hasOpenat2 = false;  // an older kernel (the device's)
  }
#endif
  if (parts.size() == 2) return ::open(resolved.c_str(), flags, mode);  // see directoryBeneath
  UniqueFd dir(*this, resolveBeneath(parts));
  if (!dir.isOpen()) return -1;
  return ::openat(dir.get(), parts.back().c_str(), flags, mode);
}

int RealFileSystem::mkstemp(std::string& path) {
  if (path.size() < 6 || path.compare(path.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Resolved again for each name tried, like any other change; a name taken is all but unheard of.
  std::string name = path;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint64_t bits = randomBits();
    for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62) name[i] = letters[bits % 62];
    // O_EXCL follows no link at the name itself, confined or not.
    int made = RealFileSystem::open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (made >= 0) {
      path = name;  // the caller's (unresolved) form
      return made;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int RealFileSystem::chmod(const std::string& path, mode_t mode) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::fchmodat(dir, name.c_str(), mode, 0); });
}

int RealFileSystem::mkdir(const std::string& path, mode_t mode) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::mkdirat(dir, name.c_str(), mode); });
}

int RealFileSystem::rename(const std::string& from, const std::string& to) {
  std::string fromName, toName;
  int fromDir = directoryBeneath(from, fromName);
  if (fromDir == -1) return -1;
  UniqueFd ownedFrom(*this, fromDir == AT_FDCWD ? -1 : fromDir);
  // A staged file renamed over its target beside it, the commit's usual move: the directory
  // resolved once serves both names, in the one call that makes the change.
  const std::vector<std::string> fromParts = components(from), toParts = components(to);
  if (fromDir != AT_FDCWD && toParts.size() == fromParts.size() && toParts.back() != ".." &&
      std::equal(fromParts.begin(), fromParts.end() - 1, toParts.begin())) {
    return ::renameat(fromDir, fromName.c_str(), fromDir, toParts.back().c_str());
  }
  int toDir = directoryBeneath(to, toName);
  if (toDir == -1) return -1;
  UniqueFd ownedTo(*this, toDir == AT_FDCWD ? -1 : toDir);
  return ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str());
}

int RealFileSystem::symlink(const std::string& linkText, const std::string& path) {
  return changeAt(path,
                  [&](int dir, const std::string& name) { return ::symlinkat(linkText.c_str(), dir, name.c_str()); });
}

int RealFileSystem::unlink(const std::string& path) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), 0); });
}

int RealFileSystem::rmdir(const std::string& path) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR); });
}

}  // namespace platform
