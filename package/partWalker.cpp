// The part walk and the package digest rules.
#include "package/partWalker.h"

#include <cstring>
#include <limits>

#include "package/bytes.h"

namespace package {

// Peeks first, so a short source consumes nothing. The header then enters only the bundle digest,
// never the package digest.
bool PartWalker::readFileHeader() {
  std::span<const uint8_t> header = source.peek(fileHeaderSize);
  if (header.size() < fileHeaderSize) return false;
  magicWord = readU32Le(header.data() + fileMagicOffset);
  declaredLength = readU32Le(header.data() + fileLengthOffset);
  if (hashing) bundleHash.update(header.data(), fileHeaderSize);
  source.consume(fileHeaderSize);
  return true;
}

PartWalker::Step PartWalker::next() {
  // Whatever the caller left of the current part is passed over first, so the source lines up on
  // the next header. A short skip means the file ended inside that data.
  if (partRemaining > 0) skip(partRemaining);
  if (partRemaining > 0) {
    currentType = -1;
    return Step::cut;
  }
  // After this, position() names where the next header begins, also when end or cut is returned
  // below.
  dataOffset += partLength;
  partLength = 0;
  std::span<const uint8_t> view = source.peek(partHeaderSize);
  if (view.size() < partHeaderSize) {
    finishDigest();
    currentType = -1;
    return view.empty() ? Step::end : Step::cut;
  }
  // A copy is needed because the peeked view lives only until the next source call.
  uint8_t header[partHeaderSize];
  std::memcpy(header, view.data(), partHeaderSize);
  source.consume(partHeaderSize);
  int type = readU16Le(header + partTypeOffset);
  if (hashing) {
    // A selector's header is the first input of the SHA-256 digest; a package header is the
    // first input of a new digest.
    if (type == partHashSelector && active != &sha256) {
      // Resetting digestIsEmpty lets this selector's header set digestStart.
      active = &sha256;
      digestIsEmpty = true;
    } else if (type == partHeader) {
      finishDigest();
    }
    // dataOffset is still the header's own offset here, which hash() records if a new digest
    // begins.
    hash(header, partHeaderSize, dataOffset);
    coverForBundle(type);
    if (partIsCovered) bundleHash.update(header, partHeaderSize);
  }
  dataOffset += partHeaderSize;
  partLength = partRemaining = readU32Le(header + partLengthOffset);
  currentType = type;
  return Step::part;
}

std::span<const uint8_t> PartWalker::take(size_t max) {
  size_t want = std::min<size_t>(max, partRemaining);
  if (want == 0) return {};
  uint64_t at = position();
  std::span<const uint8_t> data = source.take(want);
  if (hashing) {
    hash(data.data(), data.size(), at);
    if (partIsCovered) bundleHash.update(data.data(), data.size());
  }
  partRemaining -= static_cast<uint32_t>(data.size());
  return data;
}

std::span<const uint8_t> PartWalker::takeUnhashed(size_t n) {
  // Both checks come before consume, so a short read leaves the walker as it was.
  if (n > partRemaining) return {};
  std::span<const uint8_t> data = source.peek(n);
  if (data.size() < n) return {};
  if (partIsCovered) bundleHash.update(data.data(), n);
  source.consume(n);
  partRemaining -= static_cast<uint32_t>(n);
  return data;
}

uint64_t PartWalker::skip(uint64_t n) {
  n = std::min<uint64_t>(n, partRemaining);
  // Seeking is only allowed when no byte has to pass through the hash (the source itself
  // refuses when its bytes go to a tee).
  if (!hashing && source.pass(n)) {
    partRemaining -= static_cast<uint32_t>(n);
    return n;
  }
  uint64_t done = 0;
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, std::numeric_limits<size_t>::max()));
    size_t got = take(want).size();
    // Zero means the source ended, so the count returned falls short of n.
    if (got == 0) break;
    done += got;
  }
  return done;
}

void PartWalker::finishDigest() {
  active->finish(digestBuffer);
  digestIsEmpty = true;
}

void PartWalker::coverForBundle(int type) {
  if (bundleSpan == BundleSpan::done) {
    partIsCovered = false;
    return;
  }
  // The bundle signature's header and data stay out of the bundle digest, which is fixed before
  // its bytes can be read.
  if (type == partBundleSignature) {
    bundleHash.finish(bundleDigestBuffer);
    bundleSpan = BundleSpan::done;
    partIsCovered = false;
    return;
  }
  if (type == partHeader) bundleSpan = BundleSpan::members;
  // Example: the parts bundle, image, header, files, signature are covered, covered, not covered,
  // not covered, covered.
  partIsCovered = bundleSpan == BundleSpan::head || type == partSignature;
}

void PartWalker::hash(const uint8_t* data, size_t n, uint64_t offset) {
  if (n == 0) return;
  if (digestIsEmpty) {
    digestBegin = offset;
    digestIsEmpty = false;
  }
  active->update(data, n);
}

}  // namespace package
