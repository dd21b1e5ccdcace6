// The real file system behind the seam, optionally confined under a root directory.
#include "platform/fileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/files.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace platform {
namespace {

FileSystem* current = nullptr;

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

// Closes the directory handle on every way out.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir(dir) {}
  ~DirHandle() { if (dir) closedir(dir); }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir; }

 private:
  DIR* dir;
};

}  // namespace

RealFileSystem::RealFileSystem(std::string root, bool mayUseOpenat2)
    : root(std::move(root)), hasOpenat2(mayUseOpenat2) {
  while (!this->root.empty() && this->root.back() == '/') this->root.pop_back();
}

std::string RealFileSystem::resolve(const std::string& path) const {
  if (root.empty()) return path;
  if (!path.empty() && path[0] == '/') return root + path;
  return root + "/" + path;
}

int RealFileSystem::openParentBeneath(const std::string& path, std::string& name) {
  const std::vector<std::string> parts = components(path);
  if (parts.size() < 2 || std::none_of(std::begin(confinedPlaces), std::end(confinedPlaces),
                                       [&](const char* place) { return parts[0] == place; })) {
    return notConfined;
  }
  if (std::find(parts.begin() + 1, parts.end(), "..") != parts.end()) {
    errno = EPERM;  // nothing climbs out of the place
    return -1;
  }
  name = parts.back();
  std::string middle = parts[1];
  for (size_t i = 2; i + 1 < parts.size(); ++i) middle += "/" + parts[i];
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    // Nearly always no link lies anywhere on the way: one call resolves the whole directory.
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string dir = resolve("/" + parts[0] + (parts.size() > 2 ? "/" + middle : ""));
    long fd = ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) hasOpenat2 = false;  // an older kernel (the device's)
    else if (errno != ELOOP) return -1;
    // A link somewhere: in the root or the place itself (allowed), or below it (not).
  }
#endif
  // The place itself is the system's to choose, a link or not.
  UniqueFd place(*this, ::open(resolve("/" + parts[0]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.isOpen()) return -1;
  if (parts.size() == 2) return place.release();
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  if (hasOpenat2) {
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, place.get(), middle.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP) errno = ENOTDIR;  // a link on the way: not a directory here
    return -1;
  }
#endif
  // One component at a time, as on a kernel without openat2.
  UniqueFd dir = std::move(place);
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    // A link opened with O_NOFOLLOW is no directory: ENOTDIR.
    UniqueFd next(*this, ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.isOpen()) return -1;
    dir = std::move(next);
  }
  return dir.release();
}

int RealFileSystem::open(const std::string& path, int flags, mode_t mode) {
  if (isWriteOpen(flags)) {
    std::string name;
    int dir = openParentBeneath(path, name);
    if (dir != notConfined) {
      if (dir < 0) return -1;
      UniqueFd parent(*this, dir);
      return ::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
  }
  return ::open(resolve(path).c_str(), flags | O_CLOEXEC, mode);
}
ssize_t RealFileSystem::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t RealFileSystem::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
off_t RealFileSystem::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int RealFileSystem::fstat(int fd, struct stat& st) { return ::fstat(fd, &st); }
int RealFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int RealFileSystem::fsync(int fd) { return ::fsync(fd); }
int RealFileSystem::close(int fd) { return ::close(fd); }
int RealFileSystem::stat(const std::string& path, struct stat& st) { return ::stat(resolve(path).c_str(), &st); }
int RealFileSystem::lstat(const std::string& path, struct stat& st) { return ::lstat(resolve(path).c_str(), &st); }
int RealFileSystem::statfs(const std::string& path, struct statfs& st) {
  return ::statfs(resolve(path).c_str(), &st);
}

int RealFileSystem::mkstemp(std::string& path) {
  std::string name;
  int dir = openParentBeneath(path, name);
  if (dir != notConfined) {
    if (dir < 0) return -1;
    UniqueFd parent(*this, dir);
    if (name.size() < 6 || name.compare(name.size() - 6, 6, "XXXXXX") != 0) {
      errno = EINVAL;
      return -1;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
      uint64_t bits = randomBits();
      for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62) name[i] = letters[bits % 62];
      int fd = ::openat(parent.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        path.replace(path.size() - 6, 6, name, name.size() - 6, 6);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }
  std::string real = resolve(path);
  std::vector<char> buffer(real.begin(), real.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Hand back the chosen name in the caller's (unresolved) form.
  path.replace(path.size() - 6, 6, buffer.data() + buffer.size() - 7, 6);
  return fd;
}

// Runs change(directory descriptor, name) on the path's place, resolved beneath its first
// component when it is confined, or as the path stands (AT_FDCWD and the resolved path).
template <typename Change>
int RealFileSystem::changeAt(const std::string& path, Change change) {
  std::string name;
  int dir = openParentBeneath(path, name);
  if (dir == notConfined) return change(AT_FDCWD, resolve(path));
  if (dir < 0) return -1;
  UniqueFd parent(*this, dir);
  return change(parent.get(), name);
}

int RealFileSystem::chmod(const std::string& path, mode_t mode) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::fchmodat(dir, name.c_str(), mode, 0); });
}
int RealFileSystem::mkdir(const std::string& path, mode_t mode) {
  return changeAt(path, [&](int dir, const std::string& name) { return ::mkdirat(dir, name.c_str(), mode); });
}
int RealFileSystem::rename(const std::string& from, const std::string& to) {
  // Most renames stay in one directory (a staged file beside its target): resolved once.
  if (parentDir(from) == parentDir(to)) {
    std::string toName;
    int dir = openParentBeneath(to, toName);
    if (dir >= 0) {
      UniqueFd parent(*this, dir);
      std::string fromName = components(from).back();
      return ::renameat(parent.get(), fromName.c_str(), parent.get(), toName.c_str());
    }
    if (dir != notConfined) return -1;
  }
  return changeAt(from, [&](int fromDir, const std::string& fromName) {
    return changeAt(to, [&](int toDir, const std::string& toName) {
      return ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str());
    });
  });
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

bool RealFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  DirHandle dir(::opendir(resolve(path).c_str()));
  if (!dir.get()) return false;
  while (struct dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return true;
}

void RealFileSystem::sync() { ::sync(); }

int RealFileSystem::syncFileSystem(const std::string& path) {
  UniqueFd fd(*this, ::open(resolve(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) return -1;
  return ::syncfs(fd.get());
}

ssize_t RealFileSystem::pread(int fd, void* data, size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}
int RealFileSystem::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

FileSystem& fs() {
  if (current) return *current;
  static RealFileSystem plain;
  return plain;
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous(current) { current = &replacement; }
ScopedFileSystem::~ScopedFileSystem() { current = previous; }

bool exists(const std::string& path) {
  struct stat st;
  return fs().stat(path, st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return fs().stat(path, st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentDir(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  // dirname: drop the last component, then the slashes before it; a leading slash stays.
  size_t end = slash;
  while (end > 0 && trimmed[end - 1] == '/') --end;
  if (end == 0) return "/";
  return trimmed.substr(0, end);
}

}  // namespace platform
