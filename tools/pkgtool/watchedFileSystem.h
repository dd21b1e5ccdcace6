// A file system that passes every call on to another and remembers each path it could not
// read for another reason than its absence: pkgtool status runs the installer's database
// reader on it, which reads such a file as absent (on the device it runs as root and meets
// none), and then names what it could not read instead of showing what it made up.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fileSystem.h"

namespace pkgtool {

class WatchedFileSystem : public platform::FileSystem {
 public:
  // inner: borrowed, outlives this.
  explicit WatchedFileSystem(platform::FileSystem& inner) : inner(inner) {}

  // Each path that could not be opened, listed, looked at or read whole, with its errno, in
  // the order first met. A missing file or directory (ENOENT, ENOTDIR) is not among them.
  const std::vector<std::pair<std::string, int>>& unreadable() const { return failures; }

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* data, size_t size) override { return inner.write(fd, data, size); }
  off_t lseek(int fd, off_t offset, int whence) override { return inner.lseek(fd, offset, whence); }
  int fstat(int fd, struct stat& st) override;
  int fchmod(int fd, mode_t mode) override { return inner.fchmod(fd, mode); }
  int fsync(int fd) override { return inner.fsync(fd); }
  int close(int fd) override;
  int stat(const std::string& path, struct stat& st) override;
  int lstat(const std::string& path, struct stat& st) override;
  int statfs(const std::string& path, struct statfs& st) override { return inner.statfs(path, st); }
  int mkstemp(std::string& path) override { return inner.mkstemp(path); }
  int chmod(const std::string& path, mode_t mode) override { return inner.chmod(path, mode); }
  int mkdir(const std::string& path, mode_t mode) override { return inner.mkdir(path, mode); }
  int rename(const std::string& from, const std::string& to) override { return inner.rename(from, to); }
  int symlink(const std::string& linkText, const std::string& path) override { return inner.symlink(linkText, path); }
  int unlink(const std::string& path) override { return inner.unlink(path); }
  int rmdir(const std::string& path) override { return inner.rmdir(path); }
  bool listDirectory(const std::string& path, std::vector<std::string>& names) override;
  void sync() override { inner.sync(); }
  int syncFileSystem(const std::string& path) override { return inner.syncFileSystem(path); }
  ssize_t pread(int fd, void* data, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override { return inner.ftruncate(fd, length); }

 private:
  // Keeps errno for the caller, which decides as it would without this wrapper.
  void note(const std::string& path, int error);
  void noteDescriptor(int fd, int error);

  platform::FileSystem& inner;
  std::map<int, std::string> openPaths;  // the path of each descriptor open() gave
  std::vector<std::pair<std::string, int>> failures;
  std::set<std::string> noted;
};

}  // namespace pkgtool
