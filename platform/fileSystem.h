// The file-system seam: every path the installer touches goes through fs().
// The real implementation can resolve paths under a root directory, so unit tests run
// the real code in a temporary directory without changing the process root.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

// Every file access of the installer passes here; 32-bit offsets would make files and file
// systems past 2 GiB fail with EOVERFLOW on a 32-bit target (the build sets _FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "the installer needs 64-bit file offsets");

namespace platform {

// Operations are silent and report failure as the system calls do: -1 (or false) with errno set.
// A descriptor that open or mkstemp returned is read, written and closed here too, so a test's
// file system sees every byte that reaches a file; descriptors the process was given (standard
// input) take the same calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int open(const std::string& path, int flags, mode_t mode = 0) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t write(int fd, const void* data, size_t size) = 0;
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  virtual int fstat(int fd, struct stat& st) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  // Puts the file's data on stable storage.
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int stat(const std::string& path, struct stat& st) = 0;
  virtual int lstat(const std::string& path, struct stat& st) = 0;
  virtual int statfs(const std::string& path, struct statfs& st) = 0;
  // Replaces the trailing "XXXXXX" of path and creates the file; returns the descriptor.
  virtual int mkstemp(std::string& path) = 0;
  virtual int chmod(const std::string& path, mode_t mode) = 0;
  virtual int mkdir(const std::string& path, mode_t mode) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // linkText is stored as given; only the link's own path is resolved.
  virtual int symlink(const std::string& linkText, const std::string& path) = 0;
  virtual int unlink(const std::string& path) = 0;
  virtual int rmdir(const std::string& path) = 0;
  // Entry names in the order the system returns them, "." and ".." left out.
  virtual bool listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  virtual void sync() = 0;
  // Puts the one file system that holds path (a file or directory) on stable storage; the
  // others are left alone. -1 with errno when path cannot be opened.
  virtual int syncFileSystem(const std::string& path) = 0;
  virtual ssize_t pread(int fd, void* data, size_t size, off_t offset) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
};

// Resolves absolute paths under root (empty root: the paths as given). A relative path is
// taken relative to "/", the installer's working directory.
//
// A change below "/flash", "/ram" or "/rw" (a write open, a new temporary file, mkdir, rename,
// symlink, unlink, rmdir, chmod) never follows a symbolic link below that first component:
// every directory on the way must be a real one (ENOTDIR otherwise), and a write open does
// not follow a link in the last component either (ELOOP). So a link planted in the tree
// cannot carry a write out of those places. Reads follow links as usual.
class RealFileSystem : public FileSystem {
 public:
  // Without mayUseOpenat2 the confined places are resolved one component at a time, as on a
  // kernel without openat2 (the device's); tests take both ways.
  explicit RealFileSystem(std::string root = "", bool mayUseOpenat2 = true);

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat& st) override;
  int fchmod(int fd, mode_t mode) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int stat(const std::string& path, struct stat& st) override;
  int lstat(const std::string& path, struct stat& st) override;
  int statfs(const std::string& path, struct statfs& st) override;
  int mkstemp(std::string& path) override;
  int chmod(const std::string& path, mode_t mode) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int symlink(const std::string& linkText, const std::string& path) override;
  int unlink(const std::string& path) override;
  int rmdir(const std::string& path) override;
  bool listDirectory(const std::string& path, std::vector<std::string>& names) override;
  void sync() override;
  int syncFileSystem(const std::string& path) override;
  ssize_t pread(int fd, void* data, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override;

  std::string resolve(const std::string& path) const;

 private:
  // The directory that holds path's last component, and that component (name): for a path
  // below a confined place a descriptor the caller closes, resolved beneath the place without
  // following a link; for a path right in the place, or any other path, AT_FDCWD and the path
  // resolved under the root. -1 (errno) on failure.
  int directoryBeneath(const std::string& path, std::string& name);
  // The directory of a confined path's last component (parts: its components), as
  // directoryBeneath describes; resolveFromPlace skips the try that takes the whole way in one
  // call, known to meet a link.
  int resolveBeneath(const std::vector<std::string>& parts);
  int resolveFromPlace(const std::vector<std::string>& parts);
  template <typename Change>
  int changeAt(const std::string& path, Change change);

  std::string root;
  bool hasOpenat2 = true;  // cleared once the kernel answers that it has no openat2
};

// The process-wide file system; a RealFileSystem without root unless a test replaced it.
FileSystem& fs();

// Makes fs() answer with replacement (not owned) until the guard ends.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous;
};

// Convenience checks built on fs().
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Whether a file belongs to the user and group that the process's new files get: its
// effective ones (a directory that hands its group down is not looked at; such a file answers no),
// as they were at the first call.
bool hasProcessOwner(const struct stat& st);

// POSIX dirname of path after its trailing '/' characters are removed ("." when nothing is left).
std::string parentDir(const std::string& path);

// The deepest directory on dir's path (dir itself included) for which probe (a lookup such as
// stat) succeeds; empty when not even the first one ("/", or "." for a relative dir) does.
// dir itself is tried first, the usual case; otherwise the path is walked from its top, so a
// deep path that does not exist yet costs as many lookups as it has existing levels, not as
// many as it has levels.
std::string deepestExisting(const std::string& dir, const std::function<bool(const std::string&)>& probe);

}  // namespace platform
