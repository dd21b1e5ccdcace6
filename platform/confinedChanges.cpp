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

}  // namespace

int RealFileSystem::resolveBeneath(const std::vector<std::string>& parts) {
  std::string middle = joined(std::vector<std::string>(parts.begin() + 1, parts.end()), false);
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    // Nearly always no link lies anywhere on the way: one call resolves the whole directory.
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string dir = resolve("/" + joined(parts, false));
    long fd = ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) hasOpenat2 = false;  // an older kernel (the device's)
    else if (errno != ELOOP) return -1;
    // A link somewhere: in the root or the place itself (allowed), or below it (not).
  }
#endif
  // The place itself is the system's to choose, a link or not.
  UniqueFd dir(*this, ::open(resolve("/" + parts[0]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.isOpen() || parts.size() == 2) return dir.release();
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir.get(), middle.c_str(), &how, sizeof how);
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
  if (parts.size() < 2 || std::none_of(std::begin(confinedPlaces), std::end(confinedPlaces),
                                       [&](const char* place) { return parts[0] == place; })) {
    name = resolve(path);
    return AT_FDCWD;
  }
  if (std::find(parts.begin() + 1, parts.end(), "..") != parts.end()) {
    errno = EPERM;  // nothing climbs out of the place
    return -1;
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
  if (!isWriteOpen(flags)) return ::open(resolve(path).c_str(), flags | O_CLOEXEC, mode);
  return changeAt(path, [&](int dir, const std::string& name) {
    // Below a confined place a write open follows no link in the last component either.
    return ::openat(dir, name.c_str(), flags | (dir == AT_FDCWD ? 0 : O_NOFOLLOW) | O_CLOEXEC, mode);
  });
}

int RealFileSystem::mkstemp(std::string& path) {
  if (path.size() < 6 || path.compare(path.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string chosen;
  int fd = changeAt(path, [&](int dir, const std::string& pattern) {
    if (dir == AT_FDCWD) {
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      int made = ::mkostemp(buffer.data(), O_CLOEXEC);
      if (made >= 0) chosen.assign(buffer.data() + buffer.size() - 7, 6);
      return made;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = pattern;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      uint64_t bits = randomBits();
      for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62) name[i] = letters[bits % 62];
      int made = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (made >= 0) {
        chosen = name.substr(name.size() - 6);
        return made;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  });
  // Hand back the chosen name in the caller's (unresolved) form.
  if (fd >= 0) path.replace(path.size() - 6, 6, chosen);
  return fd;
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
