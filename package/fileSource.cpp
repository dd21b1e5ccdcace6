// Reading a package file or pipe through one buffer.
#include "package/fileSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fileSystem.h"

namespace package {

namespace {

constexpr size_t bufferCapacity = 64 * 1024;

// One read() that retries on EINTR; 0 at the end of the source or on an error.
size_t readOnce(int fd, uint8_t* out, size_t n) {
  for (;;) {
    ssize_t got = platform::fs().read(fd, out, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

FileSource::FileSource(int fd, platform::ByteSink* tee) : fd(fd), tee(tee), buffer(new uint8_t[bufferCapacity]) {
  struct stat st;
  if (platform::fs().fstat(fd, st) == 0 && S_ISREG(st.st_mode)) sourceSize = st.st_size;
}

std::span<const uint8_t> FileSource::peek(size_t n) {
  n = std::min(fill(std::min(n, bufferCapacity)), n);
  return {buffer.get() + bufferPos, n};
}

void FileSource::consume(size_t n) {
  if (tee) tee->write(buffer.get() + bufferPos, n);
  bufferPos += n;
}

std::span<const uint8_t> FileSource::take(size_t max) {
  if (max == 0 || fill(1) == 0) return {};
  size_t got = std::min(max, buffered());
  std::span<const uint8_t> data(buffer.get() + bufferPos, got);
  consume(got);
  return data;
}

bool FileSource::pass(uint64_t n) {
  if (tee) return false;
  if (n <= buffered()) {
    bufferPos += n;
    return true;
  }
  off_t ahead = static_cast<off_t>(n - buffered());
  off_t here = platform::fs().lseek(fd, 0, SEEK_CUR);
  // A seek beyond the end of a file succeeds; refusing it lets the read-through find the truncation.
  if (here < 0 || sourceSize < 0 || here + ahead > sourceSize) return false;
  if (platform::fs().lseek(fd, ahead, SEEK_CUR) < 0) return false;
  bufferPos = bufferEnd = 0;
  return true;
}

size_t FileSource::fill(size_t want) {
  if (buffered() >= want) return buffered();
  size_t unread = buffered();
  std::memmove(buffer.get(), buffer.get() + bufferPos, unread);
  bufferPos = 0;
  bufferEnd = unread;
  while (buffered() < want) {
    size_t got = readOnce(fd, buffer.get() + bufferEnd, bufferCapacity - bufferEnd);
    if (got == 0) break;
    bufferEnd += got;
  }
  return buffered();
}

}  // namespace package
