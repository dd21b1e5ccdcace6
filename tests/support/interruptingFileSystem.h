// Test-only: a file system that passes every call on to another one and cuts its changes short
// at a chosen point, as a power loss would. Unit tests wrap their own file system with it; the
// test copy of the installer wraps the real one (tests/support/interruptibleInstaller.cpp).
#pragma once

#include "platform/fileSystem.h"

namespace testsupport {

// A change is every call that can alter a file, a directory or a link: open with O_CREAT or
// O_TRUNC, mkstemp, write, chmod, fchmod, mkdir, rename, symlink, unlink, rmdir. Reads,
// listings, stats, syncs and closes are never cut.
class InterruptingFileSystem : public platform::FileSystem {
 public:
  enum class Cut {
    exitProcess,       // the process ends with status 99 before the change happens
    failEveryChange,   // that change and every later one fail with EIO: none reaches the disk
  };
  static constexpr int exitStatus = 99;

  // cutAt counts from 1; 0 never cuts (the changes are still counted). inner must outlive this.
  InterruptingFileSystem(platform::FileSystem& inner, long cutAt, Cut cut) : inner(inner), cutAt(cutAt), cut(cut) {}

  // Changes asked for so far, the refused ones included.
  long changes() const { return count; }
  // Whether the cut point was reached.
  bool wasCut() const { return cutAt > 0 && count >= cutAt; }

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buffer, size_t size) override { return inner.read(fd, buffer, size); }
  ssize_t write(int fd, const void* data, size_t size) override;
  off_t lseek(int fd, off_t offset, int whence) override { return inner.lseek(fd, offset, whence); }
  int fstat(int fd, struct stat& st) override { return inner.fstat(fd, st); }
  int fchmod(int fd, mode_t mode) override;
  ssize_t pread(int fd, void* data, size_t size, off_t offset) override { return inner.pread(fd, data, size, offset); }
  int ftruncate(int fd, off_t length) override;
  int fsync(int fd) override { return inner.fsync(fd); }
  int close(int fd) override { return inner.close(fd); }
  int stat(const std::string& path, struct stat& st) override { return inner.stat(path, st); }
  int lstat(const std::string& path, struct stat& st) override { return inner.lstat(path, st); }
  int statfs(const std::string& path, struct statfs& st) override { return inner.statfs(path, st); }
  int mkstemp(std::string& path) override;
  int chmod(const std::string& path, mode_t mode) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int symlink(const std::string& linkText, const std::string& path) override;
  int unlink(const std::string& path) override;
  int rmdir(const std::string& path) override;
  bool listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return inner.listDirectory(path, names);
  }
  void sync() override { inner.sync(); }
  int syncFileSystem(const std::string& path) override { return inner.syncFileSystem(path); }

 private:
  // Counts one change; false (errno EIO) when it must not happen. Ends the process instead
  // when that is the cut.
  bool mayChange();

  platform::FileSystem& inner;
  const long cutAt;
  const Cut cut;
  long count = 0;
};

}  // namespace testsupport
