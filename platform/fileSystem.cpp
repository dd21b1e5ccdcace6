// The real file system behind the seam, optionally confined under a root directory.
#include "platform/fileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

// The file system a ScopedFileSystem installed; null makes fs() answer with its own rootless
// RealFileSystem.
FileSystem* current = nullptr;

// Closes the directory handle on every way out.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir(dir) {}
  ~DirHandle() { if (dir) closedir(dir); }
  // Copying is deleted so that closedir runs once for each handle.
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir; }

 private:
  DIR* dir;
};

}  // namespace

// Trailing slashes are dropped so "/tmp/x/" plus "/ram" gives "/tmp/x/ram"; a root of "/" becomes
// empty, which leaves every path as given.
RealFileSystem::RealFileSystem(std::string root, bool mayUseOpenat2)
    : root(std::move(root)), hasOpenat2(mayUseOpenat2) {
  while (!this->root.empty() && this->root.back() == '/') this->root.pop_back();
}

std::string RealFileSystem::resolve(const std::string& path) const {
  if (root.empty()) return path;
  // With root "/tmp/r", "/ram" and "ram" both resolve to "/tmp/r/ram".
  if (!path.empty() && path[0] == '/') return root + path;
  return root + "/" + path;
}

// Descriptor calls pass straight to the system; the root was already applied when the descriptor
// was opened.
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

// Names are appended to whatever names already holds. A failed open returns false with errno from
// opendir. readdir returning null ends the loop whether it reached the end or failed, and true is
// returned either way.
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
  // A read-only open works on a directory as well as a file; UniqueFd closes the descriptor
  // through this file system on each return.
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
  // Built on the first call that finds no replacement installed.
  static RealFileSystem plain;
  return plain;
}

// Each guard restores the one before it, so nested guards must end in reverse order of creation.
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

bool hasProcessOwner(const struct stat& st) {
  // Asked for every file an upgrade may keep; no run changes its ids once it looks at files.
  static const uid_t user = ::geteuid();
  // Both ids are read once, at the first call.
  static const gid_t group = ::getegid();
  return st.st_uid == user && st.st_gid == group;
}

std::string parentDir(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  // A path with no slash, or only slashes ("/" trims to empty), gives ".".
  if (slash == std::string::npos) return ".";
  // dirname: drop the last component, then the slashes before it; a leading slash stays.
  size_t end = slash;
  while (end > 0 && trimmed[end - 1] == '/') --end;
  // "/a": the slash is at 0, so the parent is "/"; "//a//b//" trims to "//a//b", its last slash is
  // at 4, end backs up to 3, and the result is "//a".
  if (end == 0) return "/";
  return trimmed.substr(0, end);
}

std::string deepestExisting(const std::string& dir, const std::function<bool(const std::string&)>& probe) {
  if (probe(dir)) return dir;
  const bool absolute = !dir.empty() && dir[0] == '/';
  std::string path = absolute ? "/" : ".";
  // Not even the top exists: empty.
  if (!probe(path)) return "";
  std::string found = path;
  for (size_t start = 0; start < dir.size();) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    // An empty component (from "//" or a leading '/') is skipped.
    if (end > start) {
      // A relative walk drops the "." start so the first step probes "a", not "./a"; "/" already
      // ends in a slash.
      if (path == ".") path.clear();
      else if (path != "/") path += '/';
      path.append(dir, start, end - start);
      // The walk stops at the first missing level: for "/flash/var/pdb" with only "/flash"
      // present, it probes "/", "/flash" and "/flash/var", then returns "/flash".
      if (!probe(path)) break;
      found = path;
    }
    start = end + 1;
  }
  return found;
}

}  // namespace platform
