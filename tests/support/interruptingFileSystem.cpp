// Test-only: the file system that cuts changes short; every other call passes through.
#include "tests/support/interruptingFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

// Every request is counted, refused ones and those with cutAt 0 included. With cutAt 3, the first
// two changes pass and the third and every later one are refused, or the process ends at the
// third.
bool InterruptingFileSystem::mayChange() {
  ++count;
  if (cutAt <= 0 || count < cutAt) return true;
  // Nothing is flushed or unwound: the process stops as abruptly as the power would.
  if (cut == Cut::exitProcess) ::_exit(exitStatus);
  errno = EIO;
  return false;
}

// Counted only when O_CREAT or O_TRUNC is set, even if the file already exists. A plain open for
// writing is not counted; each write through it is.
int InterruptingFileSystem::open(const std::string& path, int flags, mode_t mode) {
  if ((flags & (O_CREAT | O_TRUNC)) && !mayChange()) return -1;
  return inner.open(path, flags, mode);
}

ssize_t InterruptingFileSystem::write(int fd, const void* data, size_t size) {
  return mayChange() ? inner.write(fd, data, size) : -1;
}

int InterruptingFileSystem::fchmod(int fd, mode_t mode) { return mayChange() ? inner.fchmod(fd, mode) : -1; }

int InterruptingFileSystem::ftruncate(int fd, off_t length) { return mayChange() ? inner.ftruncate(fd, length) : -1; }

// Counted as a single change, though it both chooses a name and creates the file.
int InterruptingFileSystem::mkstemp(std::string& path) { return mayChange() ? inner.mkstemp(path) : -1; }

int InterruptingFileSystem::chmod(const std::string& path, mode_t mode) {
  return mayChange() ? inner.chmod(path, mode) : -1;
}

int InterruptingFileSystem::mkdir(const std::string& path, mode_t mode) {
  return mayChange() ? inner.mkdir(path, mode) : -1;
}

int InterruptingFileSystem::rename(const std::string& from, const std::string& to) {
  return mayChange() ? inner.rename(from, to) : -1;
}

int InterruptingFileSystem::symlink(const std::string& linkText, const std::string& path) {
  return mayChange() ? inner.symlink(linkText, path) : -1;
}

int InterruptingFileSystem::unlink(const std::string& path) { return mayChange() ? inner.unlink(path) : -1; }

int InterruptingFileSystem::rmdir(const std::string& path) { return mayChange() ? inner.rmdir(path) : -1; }

}  // namespace testsupport
