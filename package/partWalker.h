// The one walk over a package file's parts, shared by the installer's stream, the writer's
// signing and pkgtool: it reads the file header and each part header from a byte source,
// confines reads to the current part, and hashes what passes by the package digest rules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/digest.h"
#include "package/format.h"

namespace package {

// Where a walk takes its bytes from: a file or pipe through a buffer (package/fileSource.h),
// or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Makes up to n bytes visible without consuming them; fewer only at the end of the source
  // (or beyond what the source can hold at once). The view lives until the next call.
  virtual std::span<const uint8_t> peek(size_t n) = 0;
  // Consumes n bytes that the last peek showed.
  virtual void consume(size_t n) = 0;
  // Consumes and returns up to max bytes, at least one unless the source has ended; no more
  // than are at hand without waiting. The view lives until the next call.
  virtual std::span<const uint8_t> take(size_t max) = 0;
  // Consumes n bytes without delivering them, when the source can do so without reading
  // them; false, with nothing consumed, otherwise (the walk then reads them through).
  virtual bool pass(uint64_t n) = 0;
};

// Bytes in memory; borrowed, they must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes)
      : bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  std::span<const uint8_t> peek(size_t n) override { return bytes.subspan(at, std::min(n, bytes.size() - at)); }
  void consume(size_t n) override { at += n; }
  std::span<const uint8_t> take(size_t max) override {
    std::span<const uint8_t> out = peek(max);
    at += out.size();
    return out;
  }
  bool pass(uint64_t n) override {
    if (n > bytes.size() - at) return false;
    at += static_cast<size_t>(n);
    return true;
  }

 private:
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// The data of the current part, taken in pieces: what a reader of one part's contents (the
// container reader) needs of the walk beneath it.
class PartInput {
 public:
  virtual ~PartInput() = default;
  // Consumes and returns up to max bytes of the current part; empty at its end or the file's.
  // The view lives until the next call on the input.
  virtual std::span<const uint8_t> take(size_t max) = 0;
};

class PartWalker final : public PartInput {
 public:
  enum class Step {
    part,  // a part header was read: the walker stands on its data
    end,   // the file ended where a part header would begin
    cut,   // the file ended inside a part header or inside the data of the part passed over
  };

  // Walks source (borrowed; it must outlive the walker). With hashing, every part header and
  // every data byte consumed enters the package digest, by the rules of next().
  PartWalker(ByteSource& source, bool hashing) : source(source), hashing(hashing) {}
  PartWalker(const PartWalker&) = delete;
  PartWalker& operator=(const PartWalker&) = delete;

  // Reads the file header, which is never hashed. False when the source holds fewer bytes.
  bool readFileHeader();
  uint32_t magic() const { return magicWord; }
  uint32_t lengthField() const { return declaredLength; }

  // Passes over the rest of the current part (hashing it), then reads the next part header.
  // Before the header is hashed, a hash selector (type 25) makes SHA-256 the digest for the
  // rest of the file and a package header (type 1) finishes the digest, so that it begins
  // anew. When no whole header follows, the digest is finished too. Beside it, with hashing,
  // runs the bundle digest (package/format.h), finished at a bundle signature's header.
  Step next();

  int type() const { return currentType; }
  uint32_t length() const { return partLength; }
  uint32_t remaining() const { return partRemaining; }
  // Offset in the file of the current part's header.
  uint64_t partOffset() const { return dataOffset - partHeaderSize; }
  // Offset in the file of the next byte of the current part; after end or cut in a header,
  // where that header begins.
  uint64_t position() const { return dataOffset + (partLength - partRemaining); }

  // Consumes and returns up to max bytes of the current part, hashed. Empty at the end of the
  // part or of the file. The view lives until the next call on the walker.
  std::span<const uint8_t> take(size_t max) override;
  // Consumes exactly n bytes of the current part without hashing them (the signature). Empty,
  // with nothing consumed, when fewer are there.
  std::span<const uint8_t> takeUnhashed(size_t n);
  // Consumes up to n bytes of the current part: hashed when hashing, else by a seek of the
  // source where it can. Returns how many; fewer only when the file ends.
  uint64_t skip(uint64_t n);

  bool isHashing() const { return hashing; }
  // Finishes the running digest into the digest buffer; the next hashed byte begins a new one.
  void finishDigest();
  // digestBufferSize bytes: zero at first; a SHA-1 digest fills only the first sha1DigestSize.
  const uint8_t* digest() const { return digestBuffer; }
  bool usesSha256() const { return active == &sha256; }
  // Offset in the file of the first byte of the running digest, once a byte has entered it.
  uint64_t digestStart() const { return digestBegin; }
  // The bundle digest (32 bytes): zero until a bundle signature's part header was read.
  const uint8_t* bundleDigest() const { return bundleDigestBuffer; }

 private:
  void hash(const uint8_t* data, size_t n, uint64_t offset);
  // Decides whether the part whose header was just read enters the bundle digest.
  void coverForBundle(int type);

  enum class BundleSpan {
    head,     // before the first member: every part is covered
    members,  // from the first package header on: only signature parts are
    done,     // at or after the bundle signature: nothing is
  };

  ByteSource& source;
  const bool hashing;
  uint32_t magicWord = unreadableMagic;
  uint32_t declaredLength = 0;

  int currentType = -1;
  uint64_t dataOffset = fileHeaderSize;  // of the current part's data
  uint32_t partLength = 0;
  uint32_t partRemaining = 0;

  crypto::Digest sha1{crypto::Digest::Kind::sha1};
  crypto::Digest sha256{crypto::Digest::Kind::sha256};
  crypto::Digest* active = &sha1;
  uint8_t digestBuffer[digestBufferSize] = {};
  bool digestIsEmpty = true;
  uint64_t digestBegin = fileHeaderSize;

  crypto::Digest bundleHash{crypto::Digest::Kind::sha256};
  BundleSpan bundleSpan = BundleSpan::head;
  bool partIsCovered = false;  // the current part enters the bundle digest
  uint8_t bundleDigestBuffer[digestBufferSize] = {};
};

}  // namespace package
