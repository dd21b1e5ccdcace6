// PackageStream: the wanted parts of a package file and the stream state of their readers.
#include "package/stream.h"

#include <algorithm>
#include <cstring>

namespace package {

PackageStream::PackageStream(int fd, bool hashing, platform::ByteSink* tee)
    : source(fd, tee), walker(source, hashing) {
  // A header shorter than 8 bytes sets bad and leaves declaredSize 0.
  if (!walker.readFileHeader()) {
    stateBits |= stateBad;
    return;
  }
  // Unsigned 32-bit sum: a length field of 0xFFFFFFF8 gives 0.
  declaredSize = walker.lengthField() + static_cast<uint32_t>(fileHeaderSize);
  if (!isPackageMagic(walker.magic())) stateBits |= stateBad;
}

void PackageStream::addWantedType(int type) { wanted.push_back(type); }

int PackageStream::nextPart() {
  if (failed()) {
    current = -1;
    return -1;
  }
  stateBits &= ~stateEof;
  passedOver = false;
  for (;;) {
    // Anything but a complete part header, such as the end of the file or a cut header, ends the
    // walk.
    if (walker.next() != PartWalker::Step::part) {
      current = -1;
      stateBits |= stateEof | stateFail;
      return -1;
    }
    current = walker.type();
    if (std::find(wanted.begin(), wanted.end(), current) != wanted.end()) return current;
    if (current != partHashSelector) passedOver = true;
  }
}

size_t PackageStream::read(void* out, size_t n) {
  if (!good()) {
    stateBits |= stateFail;
    return 0;
  }
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    // take may deliver less than asked, so this repeats until the part ends or n is met.
    std::span<const uint8_t> data = walker.take(n - done);
    if (data.empty()) break;
    std::memcpy(to + done, data.data(), data.size());
    done += data.size();
  }
  // Example: a 1-byte read of a zero-length part returns 0 and sets eof and fail; a 0-byte read of
  // a good stream sets neither.
  if (done < n) stateBits |= stateEof | stateFail;
  return done;
}

std::span<const uint8_t> PackageStream::take(size_t max) { return walker.take(max); }

bool PackageStream::skip(uint32_t n) {
  if (!good()) {
    stateBits |= stateFail;
    return false;
  }
  // walker.skip returns the count passed; fewer than n means the part or file ended first.
  if (walker.skip(n) < n) {
    stateBits |= stateEof | stateFail;
    return false;
  }
  return true;
}

bool PackageStream::readUnhashed(void* out, size_t n) {
  std::span<const uint8_t> data = walker.takeUnhashed(n);
  if (data.size() < n) return false;
  std::memcpy(out, data.data(), n);
  return true;
}

}  // namespace package
