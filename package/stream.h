// PackageStream: the reader through which every part of the installer sees a package file.
// It walks the typed parts, hands out only the wanted ones, confines reads to the current
// part, hashes what it consumes (SHA-1, or SHA-256 after a type-25 part) and can copy every
// byte it takes from the file to a tee.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "crypto/digest.h"
#include "package/format.h"
#include "platform/files.h"

namespace package {

// Stream state bits, as an input stream defines them.
enum StreamState : unsigned {
  stateGood = 0,
  stateBad = 1,
  stateEof = 2,
  stateFail = 4,
};

class PackageStream {
 public:
  // Opens over fd (not owned; a file or a pipe) and reads the 8-byte file header. hashing is
  // fixed for the stream's life; tee (not owned, may be null) must outlive the stream. A failed
  // opening shows only in the state (bad) and in magic() (0xFFFFFFFF when the header was short).
  PackageStream(int fd, bool hashing, platform::ByteSink* tee);
  ~PackageStream();
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  void addWantedType(int type);
  // Consumes the rest of the current part and every unwanted part after it. Returns the type
  // of the next wanted part, or -1 at the end of the file, on truncation (eof and fail set) or
  // when the state already had bad or fail.
  int nextPart();

  int currentType() const { return current; }
  uint32_t magic() const { return magicWord; }
  // The header's length field plus 8: the declared size, used only for the progress display.
  uint32_t totalSize() const { return declaredSize; }
  uint32_t partLength() const { return length; }
  // Bytes of the current part not yet consumed.
  uint32_t partRemaining() const { return remaining; }
  // Offset in the file of the next byte the current part would deliver.
  uint32_t positionInFile() const { return partStart + (length - remaining); }

  // Reads up to n bytes of the current part. Fewer than n (the part ended) sets eof and fail;
  // a stream that is not good delivers nothing and sets fail. Returns the count delivered.
  size_t read(void* buffer, size_t n);
  // The next byte of the part, or -1 (eof and fail set) at its end.
  int get();
  // The next byte without consuming it, or -1 (eof set) at the end of the part.
  int peek();
  // Puts c back in front of the next byte. Fails (bad set) when nothing of the part was
  // consumed or the byte is no longer buffered. A byte put back is not hashed or teed again.
  bool putBack(uint8_t c);
  // Bytes of the part that can be delivered without waiting on the source.
  size_t available() const;

  // Positions are offsets within the current part, 0 to partLength(). Seeking backwards
  // needs a stream without hashing and tee; forward seeks read through (hashing, teeing)
  // when either is in use. -1 (fail set) when the target cannot be reached.
  int64_t tell() const;
  int64_t seek(int64_t position);
  int64_t seekRelative(int64_t delta);

  // The input side of readers that sit on the stream (the inflater): like read(), but a
  // short count is not an error and the state is left alone.
  size_t readSome(void* buffer, size_t n);
  // Zero-copy form of readSome: consumes (hashes, tees) up to max bytes of the part and
  // returns a view of them inside the stream's buffer, valid until the next call on the
  // stream. Empty at the end of the part or of the file.
  std::span<const uint8_t> take(size_t max);

  // Takes exactly n bytes of the part, bypassing the hash (the signature). Copies them to the
  // tee. False when fewer bytes are there; then nothing is consumed.
  bool readUnhashed(void* buffer, size_t n);
  // Finishes the active hash into the digest buffer; the hash restarts empty.
  void finishDigest();
  // 32 bytes: a SHA-1 digest fills the first 20 and leaves the rest as it was (zero at opening).
  const uint8_t* digest() const { return digestBuffer; }
  bool usesSha256() const { return active == &sha256; }
  bool isHashing() const { return hashing; }

  unsigned state() const { return stateBits; }
  bool good() const { return stateBits == stateGood; }
  bool failed() const { return (stateBits & (stateBad | stateFail)) != 0; }
  void clear(unsigned bits = stateGood) { stateBits = bits; }
  void setState(unsigned bits) { stateBits |= bits; }

 private:
  // The source: fd read in large chunks into an owned buffer. One byte before the
  // unread data is kept across refills so that a byte can be put back.
  size_t buffered() const { return bufferEnd - bufferPos; }
  // Makes at least want bytes buffered when the source has them (want <= capacity).
  // Returns the count buffered.
  size_t fill(size_t want);
  // Reads up to n bytes of the source straight into out; the buffer must be empty.
  size_t sourceRead(uint8_t* out, size_t n);
  // Moves the source by n bytes without reading them; false (nothing changed) when the
  // bytes are not buffered and fd is not a file that holds them.
  bool sourceSkip(uint64_t n);
  bool sourceSeekBack(uint64_t n);

  // Hashes and tees delivered bytes, minding those put back.
  void intake(const uint8_t* data, size_t n);
  // Reads and discards n bytes through intake; returns the count done.
  uint64_t discard(uint64_t n);
  // Moves to the position target within the part; -1 when impossible.
  int64_t moveTo(int64_t target);

  int fd;
  bool hashing;
  platform::ByteSink* tee;
  std::vector<int> wanted;
  int current = -1;
  uint32_t magicWord = unreadableMagic;
  uint32_t declaredSize = 0;
  unsigned stateBits = stateGood;

  uint32_t partStart = fileHeaderSize;
  uint32_t length = 0;
  uint32_t remaining = 0;
  uint32_t skip = 0;

  crypto::Digest sha1{crypto::Digest::Kind::sha1};
  crypto::Digest sha256{crypto::Digest::Kind::sha256};
  crypto::Digest* active = &sha1;
  uint8_t digestBuffer[32] = {};

  // buffer[bufferBegin, bufferPos) was delivered and may be put back; [bufferPos, bufferEnd) is unread.
  std::unique_ptr<uint8_t[]> buffer;
  size_t bufferBegin = 0;
  size_t bufferPos = 0;
  size_t bufferEnd = 0;
  off_t sourceSize = -1;  // size of a regular file; -1 for a pipe
};

}  // namespace package
