// PackageStream over a file descriptor, with its own large read buffer so that a pipe is
// read as fast as a file and the data path copies each byte once.
#include "package/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/bytes.h"
#include "platform/fileSystem.h"

namespace package {

namespace {

constexpr size_t bufferCapacity = 64 * 1024;
// Reads at least this large bypass the buffer and land in the caller's memory directly.
constexpr size_t directReadSize = bufferCapacity / 2;

// One read() that retries on EINTR; 0 at the end of the source or on an error.
size_t readOnce(int fd, uint8_t* out, size_t n) {
  for (;;) {
    ssize_t got = platform::fs().read(fd, out, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

PackageStream::PackageStream(int fd, bool hashing, platform::ByteSink* tee)
    : fd(fd), hashing(hashing), tee(tee), buffer(new uint8_t[bufferCapacity]) {
  struct stat st;
  if (platform::fs().fstat(fd, st) == 0 && S_ISREG(st.st_mode)) sourceSize = st.st_size;
  if (fill(fileHeaderSize) < fileHeaderSize) {
    magicWord = unreadableMagic;
    stateBits |= stateBad;
    return;
  }
  const uint8_t* header = buffer.get() + bufferPos;
  bufferPos += fileHeaderSize;
  if (tee) tee->write(header, fileHeaderSize);
  magicWord = readU32Le(header);
  declaredSize = readU32Le(header + 4) + fileHeaderSize;
  if (magicWord != packageMagic && magicWord != alternateMagic) stateBits |= stateBad;
}

PackageStream::~PackageStream() = default;

void PackageStream::addWantedType(int type) { wanted.push_back(type); }

int PackageStream::nextPart() {
  if (stateBits & (stateBad | stateFail)) {
    current = -1;
    return -1;
  }
  stateBits &= ~stateEof;
  for (;;) {
    if (remaining > 0) {
      // Seeking is only allowed when no byte has to pass through the hash or the tee.
      if (!hashing && !tee && sourceSkip(remaining)) {
        remaining = 0;
      } else {
        discard(remaining);
        if (remaining > 0) {
          current = -1;
          stateBits |= stateEof | stateFail;
          return -1;
        }
      }
    }
    partStart += length;
    length = 0;
    if (fill(partHeaderSize) < partHeaderSize) {
      finishDigest();
      current = -1;
      stateBits |= stateEof | stateFail;
      return -1;
    }
    const uint8_t* header = buffer.get() + bufferPos;
    bufferPos += partHeaderSize;
    if (tee) tee->write(header, partHeaderSize);
    int type = readU16Le(header);
    if (hashing) {
      // A type-25 header is the first input hashed with SHA-256; a type-1 header begins
      // the digest of a new package.
      if (type == partHashSelector) active = &sha256;
      else if (type == partHeader) finishDigest();
      active->update(header, partHeaderSize);
    }
    partStart += partHeaderSize;
    length = remaining = readU32Le(header + 2);
    current = type;
    if (std::find(wanted.begin(), wanted.end(), type) != wanted.end()) return type;
  }
}

size_t PackageStream::read(void* out, size_t n) {
  if (!good()) {
    stateBits |= stateFail;
    return 0;
  }
  size_t got = readSome(out, n);
  if (got < n) stateBits |= stateEof | stateFail;
  return got;
}

int PackageStream::get() {
  if (!good()) {
    stateBits |= stateFail;
    return -1;
  }
  if (remaining == 0 || fill(1) == 0) {
    stateBits |= stateEof | stateFail;
    return -1;
  }
  uint8_t byte = buffer[bufferPos++];
  --remaining;
  intake(&byte, 1);
  return byte;
}

int PackageStream::peek() {
  if (!good()) {
    stateBits |= stateFail;
    return -1;
  }
  if (remaining == 0 || fill(1) == 0) {
    stateBits |= stateEof;
    return -1;
  }
  return buffer[bufferPos];
}

bool PackageStream::putBack(uint8_t c) {
  stateBits &= ~stateEof;
  if (!good()) {
    stateBits |= stateFail;
    return false;
  }
  if (remaining == length || bufferPos == bufferBegin) {
    stateBits |= stateBad;
    return false;
  }
  buffer[--bufferPos] = c;
  ++remaining;
  if (hashing || tee) ++skip;
  return true;
}

size_t PackageStream::available() const { return std::min<size_t>(buffered(), remaining); }

int64_t PackageStream::tell() const {
  if (failed()) return -1;
  return static_cast<int64_t>(length) - remaining;
}

int64_t PackageStream::seek(int64_t position) {
  stateBits &= ~stateEof;
  if (failed()) return -1;
  int64_t result = moveTo(position);
  if (result < 0) stateBits |= stateFail;
  return result;
}

int64_t PackageStream::seekRelative(int64_t delta) {
  stateBits &= ~stateEof;
  if (failed()) return -1;
  int64_t result = moveTo(static_cast<int64_t>(length) - remaining + delta);
  if (result < 0) stateBits |= stateFail;
  return result;
}

int64_t PackageStream::moveTo(int64_t target) {
  int64_t position = static_cast<int64_t>(length) - remaining;
  if (target < 0 || target > static_cast<int64_t>(length)) return -1;
  if (target == position) return target;
  if (!hashing && !tee) {
    bool moved = target > position ? sourceSkip(static_cast<uint64_t>(target - position))
                                   : sourceSeekBack(static_cast<uint64_t>(position - target));
    if (moved) {
      remaining = length - static_cast<uint32_t>(target);
      return target;
    }
  }
  if (target < position) return -1;
  uint64_t wantedBytes = static_cast<uint64_t>(target - position);
  return discard(wantedBytes) == wantedBytes ? target : -1;
}

size_t PackageStream::readSome(void* out, size_t n) {
  uint8_t* dst = static_cast<uint8_t*>(out);
  size_t want = std::min<size_t>(n, remaining);
  size_t done = 0;
  while (done < want) {
    size_t got;
    if (buffered() == 0 && want - done >= directReadSize) {
      got = sourceRead(dst + done, want - done);
      if (got == 0) break;
    } else {
      if (fill(1) == 0) break;
      got = std::min(buffered(), want - done);
      std::memcpy(dst + done, buffer.get() + bufferPos, got);
      bufferPos += got;
    }
    remaining -= static_cast<uint32_t>(got);
    intake(dst + done, got);
    done += got;
  }
  return done;
}

std::span<const uint8_t> PackageStream::take(size_t max) {
  size_t want = std::min<size_t>(max, remaining);
  if (want == 0 || fill(1) == 0) return {};
  size_t got = std::min(want, buffered());
  const uint8_t* data = buffer.get() + bufferPos;
  bufferPos += got;
  remaining -= static_cast<uint32_t>(got);
  intake(data, got);
  return {data, got};
}

bool PackageStream::readUnhashed(void* out, size_t n) {
  if (n > remaining || n > bufferCapacity - 1 || fill(n) < n) return false;
  const uint8_t* data = buffer.get() + bufferPos;
  std::memcpy(out, data, n);
  bufferPos += n;
  remaining -= static_cast<uint32_t>(n);
  // Bytes put back were teed once already.
  size_t repeated = std::min<size_t>(skip, n);
  skip -= static_cast<uint32_t>(repeated);
  if (tee && n > repeated) tee->write(data + repeated, n - repeated);
  return true;
}

void PackageStream::finishDigest() { active->finish(digestBuffer); }

void PackageStream::intake(const uint8_t* data, size_t n) {
  if (skip >= n) {
    skip -= static_cast<uint32_t>(n);
    return;
  }
  data += skip;
  n -= skip;
  skip = 0;
  if (hashing) active->update(data, n);
  if (tee) tee->write(data, n);
}

uint64_t PackageStream::discard(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    size_t got = take(static_cast<size_t>(std::min<uint64_t>(n - done, bufferCapacity))).size();
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t PackageStream::fill(size_t want) {
  if (buffered() >= want) return buffered();
  // Move the unread bytes, and the one byte before them for a put back, to the front.
  size_t keep = bufferPos > bufferBegin ? 1 : 0;
  size_t unread = buffered();
  std::memmove(buffer.get(), buffer.get() + bufferPos - keep, unread + keep);
  bufferBegin = 0;
  bufferPos = keep;
  bufferEnd = keep + unread;
  while (buffered() < want) {
    size_t got = readOnce(fd, buffer.get() + bufferEnd, bufferCapacity - bufferEnd);
    if (got == 0) break;
    bufferEnd += got;
  }
  return buffered();
}

size_t PackageStream::sourceRead(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t got = readOnce(fd, out + done, n - done);
    if (got == 0) break;
    done += got;
  }
  if (done > 0) {
    // Keep the last byte so that it can be put back.
    buffer[0] = out[done - 1];
    bufferBegin = 0;
    bufferPos = bufferEnd = 1;
  }
  return done;
}

bool PackageStream::sourceSkip(uint64_t n) {
  if (n <= buffered()) {
    bufferPos += n;
    return true;
  }
  off_t ahead = static_cast<off_t>(n - buffered());
  off_t here = platform::fs().lseek(fd, 0, SEEK_CUR);
  // A seek beyond the end of a file succeeds; refusing it lets the read-through find the truncation.
  if (here < 0 || sourceSize < 0 || here + ahead > sourceSize) return false;
  if (platform::fs().lseek(fd, ahead, SEEK_CUR) < 0) return false;
  bufferBegin = bufferPos = bufferEnd = 0;
  return true;
}

bool PackageStream::sourceSeekBack(uint64_t n) {
  if (n <= bufferPos - bufferBegin) {
    bufferPos -= n;
    return true;
  }
  off_t back = static_cast<off_t>(n + buffered());
  if (sourceSize < 0 || platform::fs().lseek(fd, -back, SEEK_CUR) < 0) return false;
  bufferBegin = bufferPos = bufferEnd = 0;
  return true;
}

}  // namespace package
