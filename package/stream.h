// PackageStream: the reader through which the installer sees a package file. It walks the
// typed parts (package/partWalker.h), hands out only the wanted ones, confines reads to the
// current part, hashes what it consumes and can copy every byte it takes from the file to a
// tee. It reads strictly forward and never holds more than one buffer of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "package/fileSource.h"
#include "package/format.h"
#include "package/partWalker.h"
#include "platform/files.h"

namespace package {

// Stream state bits, as an input stream defines them.
enum StreamState : unsigned {
  stateGood = 0,
  stateBad = 1,
  stateEof = 2,
  stateFail = 4,
};

class PackageStream final : public PartInput {
 public:
  // Opens over fd (not owned; a file or a pipe) and reads the 8-byte file header. hashing is
  // fixed for the stream's life; tee (not owned, may be null) must outlive the stream. A failed
  // opening shows only in the state (bad) and in magic() (0xFFFFFFFF when the header was short).
  PackageStream(int fd, bool hashing, platform::ByteSink* tee);
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  void addWantedType(int type);
  // Consumes the rest of the current part and every unwanted part after it. Returns the type
  // of the next wanted part, or -1 at the end of the file, on truncation (eof and fail set) or
  // when the state already had bad or fail.
  int nextPart();

  int currentType() const { return current; }
  // Whether the last nextPart passed over an unwanted part other than a hash selector: such
  // parts reach no reader of this stream, but other readers of the file may want them.
  bool passedOverParts() const { return passedOver; }
  uint32_t magic() const { return walker.magic(); }
  // The header's length field plus 8: the declared size, used only for the progress display.
  uint32_t totalSize() const { return declaredSize; }
  uint32_t partLength() const { return walker.length(); }
  // Bytes of the current part not yet consumed.
  uint32_t partRemaining() const { return walker.remaining(); }
  // Offset in the file of the next byte the current part would deliver.
  uint32_t positionInFile() const { return static_cast<uint32_t>(walker.position()); }

  // Reads up to n bytes of the part. Fewer than n (the part ended) sets eof and fail; a stream
  // that is not good delivers nothing and sets fail. Returns the count delivered.
  size_t read(void* buffer, size_t n);
  // Consumes (hashes, tees) up to max bytes of the part and returns a view of them inside the
  // stream's buffer, valid until the next call on the stream. Empty at the end of the part or
  // of the file; the state is left alone (the container reader's input).
  std::span<const uint8_t> take(size_t max) override;
  // Passes over n bytes of the part (hashing and teeing them when either is on, else by a
  // seek where the file allows). False, with eof and fail set, when the part or file ends first.
  bool skip(uint32_t n);

  // Takes exactly n bytes of the part, bypassing the hash (the signature). Copies them to the
  // tee. False when fewer bytes are there; then nothing is consumed.
  bool readUnhashed(void* buffer, size_t n);
  // Finishes the active hash into the digest buffer; the hash restarts empty.
  void finishDigest() { walker.finishDigest(); }
  // 32 bytes: a SHA-1 digest fills the first 20 and leaves the rest as it was (zero at opening).
  const uint8_t* digest() const { return walker.digest(); }
  bool isHashing() const { return walker.isHashing(); }
  // The bundle digest (package/format.h), finished when a bundle signature part was reached.
  const uint8_t* bundleDigest() const { return walker.bundleDigest(); }
  // No byte consumed from now on reaches the tee (a copy that turned out not to be needed).
  void stopTee() { source.stopTee(); }

  bool good() const { return stateBits == stateGood; }
  bool failed() const { return (stateBits & (stateBad | stateFail)) != 0; }
  void clear(unsigned bits = stateGood) { stateBits = bits; }

 private:
  FileSource source;
  PartWalker walker;
  std::vector<int> wanted;
  int current = -1;
  bool passedOver = false;
  uint32_t declaredSize = 0;
  unsigned stateBits = stateGood;
};

}  // namespace package
