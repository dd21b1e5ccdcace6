// Remembering the reads that failed on a file system the installer's reader runs on.
#include "tools/pkgtool/watchedFileSystem.h"

#include <cerrno>

namespace pkgtool {

// The path is kept only on its first failure, since the noted set refuses a second insert. A
// missing path (ENOENT, ENOTDIR) and a retryable failure (EINTR, EAGAIN) are not kept at all.
// errno is then set back to error, so the caller sees the failed call's errno whatever the
// bookkeeping did to it.
void WatchedFileSystem::note(const std::string& path, int error) {
  if (error != ENOENT && error != ENOTDIR && error != EINTR && error != EAGAIN && noted.insert(path).second)
    failures.emplace_back(path, error);
  errno = error;
}

// A descriptor that this wrapper's open() did not give, such as standard input, has no path here.
// Its failure is not kept, but errno is still restored.
void WatchedFileSystem::noteDescriptor(int fd, int error) {
  auto opened = openPaths.find(fd);
  if (opened != openPaths.end()) note(opened->second, error);
  errno = error;
}

int WatchedFileSystem::open(const std::string& path, int flags, mode_t mode) {
  int fd = inner.open(path, flags, mode);
  if (fd < 0) note(path, errno);
  else openPaths[fd] = path;
  return fd;
}

// Only a negative result counts as a failure; a short read or end of file is passed on as it is.
ssize_t WatchedFileSystem::read(int fd, void* buffer, size_t size) {
  ssize_t n = inner.read(fd, buffer, size);
  if (n < 0) noteDescriptor(fd, errno);
  return n;
}

ssize_t WatchedFileSystem::pread(int fd, void* data, size_t size, off_t offset) {
  ssize_t n = inner.pread(fd, data, size, offset);
  if (n < 0) noteDescriptor(fd, errno);
  return n;
}

int WatchedFileSystem::fstat(int fd, struct stat& st) {
  int result = inner.fstat(fd, st);
  if (result != 0) noteDescriptor(fd, errno);
  return result;
}

// The path is dropped before closing, even when the close then fails, so a later open() that
// reuses the descriptor number records its own path.
int WatchedFileSystem::close(int fd) {
  openPaths.erase(fd);
  return inner.close(fd);
}

int WatchedFileSystem::stat(const std::string& path, struct stat& st) {
  int result = inner.stat(path, st);
  if (result != 0) note(path, errno);
  return result;
}

int WatchedFileSystem::lstat(const std::string& path, struct stat& st) {
  int result = inner.lstat(path, st);
  if (result != 0) note(path, errno);
  return result;
}

// On failure the inner listDirectory's errno is what gets noted and handed back.
bool WatchedFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  if (inner.listDirectory(path, names)) return true;
  note(path, errno);
  return false;
}

}  // namespace pkgtool
