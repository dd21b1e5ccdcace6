// Owning descriptor, buffered writer and small-file reader.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fileSystem.h"

namespace platform {

// reset() runs before owner is replaced, so the old descriptor is closed through the file system
// it came from, not through other's.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    owner = other.owner;
    fd = other.release();
  }
  return *this;
}

// A null owner looks up fs() at each call, not when the handle was made.
FileSystem& UniqueFd::fileSystem() const { return owner ? *owner : fs(); }

int UniqueFd::release() {
  int old = fd;
  fd = -1;
  return old;
}

void UniqueFd::reset(int newFd) {
  if (fd >= 0) fileSystem().close(fd);
  fd = newFd;
}

// fd becomes -1 even when close fails, so the destructor never closes the same number a second
// time.
bool UniqueFd::close() {
  if (fd < 0) return true;
  int result = fileSystem().close(fd);
  fd = -1;
  return result == 0;
}

// opened is fixed here so that failure() can tell a writer that never had a descriptor (EBADF)
// from one closed later. A zero bufferBytes leaves buffer null, which sends every write straight
// to the file.
OutFile::OutFile(UniqueFd fd, size_t bufferBytes)
    : fd(std::move(fd)),
      buffer(bufferBytes ? new char[bufferBytes] : nullptr),
      bufferSize(bufferBytes),
      opened(this->fd.isOpen()) {}

OutFile::~OutFile() {
  // A writer destroyed on the way to an error report (a moved-from one, say) must not change errno.
  int saved = errno;
  close();
  errno = saved;
}

// The moved-from writer keeps opened but loses its fd, pending count and failure, so its own
// close() flushes nothing and returns true.
OutFile::OutFile(OutFile&& other) noexcept
    : fd(std::move(other.fd)),
      buffer(std::move(other.buffer)),
      bufferSize(other.bufferSize),
      used(other.used),
      failedErrno(other.failedErrno),
      opened(other.opened) {
  other.used = 0;
  other.failedErrno = 0;
}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    // Closing first flushes this writer's pending bytes to its own descriptor before that
    // descriptor is replaced.
    close();
    fd = std::move(other.fd);
    buffer = std::move(other.buffer);
    bufferSize = other.bufferSize;
    used = other.used;
    failedErrno = other.failedErrno;
    opened = other.opened;
    other.used = 0;
    other.failedErrno = 0;
  }
  return *this;
}

// Repeats until every byte is written, resuming after a partial write: a 10000-byte call answered
// with 4096 is followed by one for the last 5904. A zero result counts as ENOSPC, so the loop
// cannot spin.
static bool writeAll(const UniqueFd& fd, const char* data, size_t size, int& failedErrno) {
  while (size > 0) {
    ssize_t n = fd.fileSystem().write(fd.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failedErrno = errno;
      return false;
    }
    if (n == 0) {
      failedErrno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutFile::write(const void* data, size_t size) {
  if (!good()) {
    if (!isOpen() && failedErrno == 0) failedErrno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  // Large writes go straight through after what is buffered: copying them into the buffer
  // would cost a pass over every byte and save no system call.
  if (size >= directWriteSize || !buffer) return flush() && writeAll(fd, bytes, size, failedErrno);
  // When the new bytes would overrun the pending ones, the buffer is emptied first.
  if (used + size > bufferSize && !flush()) return false;
  std::memcpy(buffer.get() + used, bytes, size);
  used += size;
  return true;
}

bool OutFile::flush() {
  if (!good()) return false;
  size_t pending = used;
  // used is cleared before the write, so bytes of a failed flush are dropped rather than retried,
  // while the failure stays in failedErrno.
  used = 0;
  return writeAll(fd, buffer.get(), pending, failedErrno);
}

bool OutFile::syncToDisk() {
  if (!flush()) return false;
  if (fd.fileSystem().fsync(fd.get()) != 0) {
    failedErrno = errno;
    return false;
  }
  return true;
}

bool OutFile::close() {
  if (!isOpen()) {
    // Already closed, or never opened.
    if (failure()) errno = failure();
    return failure() == 0;
  }
  flush();
  // A close error is kept only when nothing failed before, so errno reports the first failure,
  // including one met by the flush above.
  if (!fd.close() && failedErrno == 0) failedErrno = errno;
  if (failedErrno) {
    errno = failedErrno;
    return false;
  }
  return true;
}

UniqueFd openRegularFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; with it, the open returns at once
  // and the file's type decides.
  UniqueFd fd(fs().open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.isOpen()) return fd;
  struct stat st;
  if (fs().fstat(fd.get(), st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    // The descriptor is closed before errno is set, so the close cannot overwrite EINVAL.
    fd.reset();
    errno = EINVAL;
  }
  return fd;
}

namespace {

// Takes fd by value, so the descriptor closes on return. The final chunk is cut to fit the limit:
// with limit 20000, the second 16384-byte read appends only 3616. A longer file is thus truncated
// yet reported as read.
bool readWhole(UniqueFd fd, std::string& text, size_t limit) {
  if (!fd.isOpen()) return false;
  text.clear();
  char chunk[16384];
  while (text.size() < limit) {
    ssize_t n = fs().read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(chunk, std::min(static_cast<size_t>(n), limit - text.size()));
  }
  return true;
}

}  // namespace

// Unlike readRegularFile, the file's type is not checked and O_NONBLOCK is not requested.
bool readSmallFile(const std::string& path, std::string& text, size_t limit) {
  return readWhole(UniqueFd(fs().open(path, O_RDONLY)), text, limit);
}

bool readRegularFile(const std::string& path, std::string& text, size_t limit) {
  return readWhole(openRegularFile(path), text, limit);
}

}  // namespace platform
