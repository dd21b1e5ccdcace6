// The front-coded set of paths.
#include "records/pathSet.h"

#include <algorithm>

namespace {

// Base-128 with the low seven bits first and the high bit set on every byte but the last, so 300
// becomes 0xAC 0x02.
void appendVarint(std::string& out, size_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
}

// The count appendVarint writes: 1 byte below 128, 2 below 16384.
size_t varintBytes(size_t value) {
  size_t n = 1;
  for (; value >= 0x80; value >>= 7) ++n;
  return n;
}

// Leaves offset just past the varint's final byte, the first one below 0x80.
size_t readVarint(const std::string& in, size_t& offset) {
  size_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(in[offset++]);
    value |= static_cast<size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

size_t sharedLength(std::string_view a, std::string_view b) {
  const size_t most = std::min(a.size(), b.size());
  size_t n = 0;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

PathSet::PathSet(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) insert(path);
}

PathSet& PathSet::operator=(std::initializer_list<std::string_view> paths) {
  clear();
  for (std::string_view path : paths) insert(path);
  return *this;
}

// Precondition: path is above last, or the set is empty. A block is filled only up to its reserved
// capacity, so its bytes never reallocate, and an entry that does not fit opens a new block rather
// than spanning two.
void PathSet::append(std::string_view path) {
  const bool isRestart = count_ % restartInterval == 0;
  const size_t shared = isRestart ? 0 : sharedLength(last, path);
  const size_t rest = path.size() - shared;
  const size_t bytes = varintBytes(shared) + varintBytes(rest) + rest;
  if (blocks.empty() || blocks.back().size() + bytes > std::min(blocks.back().capacity(), blockBytes)) {
    // Blocks start small (most packages have a few files) and double up to blockBytes.
    const size_t previous = blocks.empty() ? 0 : blocks.back().capacity();
    // Requested sizes run 256, 512, 1024 and on up to 16384; an entry larger than that gets a
    // block reserved to its own size, and the next entry opens another.
    const size_t room = std::min(blockBytes, std::max(firstBlockBytes, previous * 2));
    blocks.emplace_back().reserve(std::max(room, bytes));
    heldBlockBytes += blocks.back().capacity();
  }
  std::string& block = blocks.back();
  // Restart entries share nothing with the one before, so their recorded positions are where a
  // lookup can begin decoding.
  if (isRestart) restarts.push_back(static_cast<uint32_t>(positionOf(blocks.size() - 1, block.size())));
  appendVarint(block, shared);
  appendVarint(block, rest);
  block.append(path.substr(shared));
  last.assign(path);
  ++count_;
}

void PathSet::insert(std::string_view path) {
  // A database file list reads back in order and goes straight to the packed entries.
  if (pending.empty() && (count_ == 0 || path > std::string_view(last))) {
    append(path);
    return;
  }
  // A path equal to or below last waits in the arena, duplicates included; with 100000 packed
  // entries a merge starts at 25000 waiting paths.
  pending.push_back(waiting.add(path));
  // Batches of a quarter of the set at least: each path is merged a bounded number of times.
  if (pending.size() >= std::max<size_t>(1024, count_ / 4)) merge();
}

// Const because each reader calls it first; the state it rewrites is mutable. The packed entries
// are decoded in order and merged with the sorted waiting paths into a fresh set, whose blocks,
// restarts and last then replace these together, since restart positions point into those blocks.
void PathSet::merge() const {
  if (pending.empty()) return;
  const StringArena& w = waiting;
  std::sort(pending.begin(), pending.end(), [&w](uint32_t x, uint32_t y) { return w.get(x) < w.get(y); });
  PathSet merged;
  std::string decoded;  // the packed path at i; the next one decodes against it
  bool isDecoded = false;
  size_t position = 0;
  for (size_t i = 0, k = 0; i < count_ || k < pending.size();) {
    // decoded is refilled only after its entry has been emitted, and always from the entry before
    // it, as front coding needs.
    if (i < count_ && !isDecoded) {
      position = decodeAt(position, decoded);
      isDecoded = true;
    }
    std::string_view next;
    // On a tie the packed entry goes first; the equal waiting path then fails the check against
    // merged.last, which keeps the result strictly ascending.
    if (isDecoded && (k == pending.size() || std::string_view(decoded) <= w.get(pending[k]))) {
      next = decoded;
      isDecoded = false;
      ++i;
    } else {
      next = w.get(pending[k++]);
    }
    if (merged.count_ == 0 || next > std::string_view(merged.last)) merged.append(next);
  }
  blocks = std::move(merged.blocks);
  heldBlockBytes = merged.heldBlockBytes;
  restarts = std::move(merged.restarts);
  last = std::move(merged.last);
  count_ = merged.count_;
  waiting.clear();
  pending.clear();
  pending.shrink_to_fit();
}

// position holds the block in its high bits and the offset in the low 16. path must hold the
// previous entry: resize keeps its shared prefix, so after "abcd" an entry of shared 3 and rest
// "x" yields "abcx".
size_t PathSet::decodeAt(size_t position, std::string& path) const {
  const size_t block = position >> 16;
  const std::string& bytes = blocks[block];
  size_t offset = position & 0xffff;
  const size_t shared = readVarint(bytes, offset);
  const size_t length = readVarint(bytes, offset);
  path.resize(shared);
  path.append(bytes, offset, length);
  offset += length;
  return offset < bytes.size() ? positionOf(block, offset) : positionOf(block + 1, 0);
}

bool PathSet::contains(std::string_view path) const {
  merge();
  if (restarts.empty()) return false;
  // The last restart whose path is not above path, then a walk of at most one interval.
  size_t low = 0, high = restarts.size();
  std::string probe;
  // Finds the last restart not above path; when even the first is above it, low stays 0 and the
  // walk returns false on the first entry.
  while (high - low > 1) {
    const size_t middle = (low + high) / 2;
    decodeAt(restarts[middle], probe);
    if (std::string_view(probe) <= path) low = middle;
    else high = middle;
  }
  size_t position = restarts[low];
  // Positions grow with entry order, so the walk ends at the next restart, or at endPosition after
  // the last one.
  const size_t end = low + 1 < restarts.size() ? restarts[low + 1] : endPosition();
  probe.clear();
  while (position < end) {
    position = decodeAt(position, probe);
    if (std::string_view(probe) == path) return true;
    if (std::string_view(probe) > path) return false;
  }
  return false;
}

size_t PathSet::size() const {
  merge();
  return count_;
}

// Counts reserved capacities rather than sizes, the waiting arena included.
size_t PathSet::memoryBytes() const {
  return heldBlockBytes + blocks.capacity() * sizeof(std::string) + restarts.capacity() * sizeof(uint32_t) +
         pending.capacity() * sizeof(uint32_t) + waiting.capacityBytes() + last.capacity();
}

// shrink_to_fit gives the capacities back, so memoryBytes falls with the contents.
void PathSet::clear() {
  blocks.clear();
  blocks.shrink_to_fit();
  heldBlockBytes = 0;
  restarts.clear();
  restarts.shrink_to_fit();
  last.clear();
  count_ = 0;
  waiting.clear();
  pending.clear();
  pending.shrink_to_fit();
}

// current keeps the previous entry, so each decode chains onto it; at the end position nothing is
// decoded.
PathSet::iterator::iterator(const PathSet* set, size_t position) : set(set), position(position) {
  if (position < set->endPosition()) decode();
}

void PathSet::iterator::decode() { next = set->decodeAt(position, current); }

PathSet::iterator& PathSet::iterator::operator++() {
  position = next;
  if (position < set->endPosition()) decode();
  return *this;
}

// Merges first so waiting paths are included and positions refer to the packed blocks.
PathSet::iterator PathSet::begin() const {
  merge();
  return iterator(this, 0);
}

PathSet::iterator PathSet::end() const {
  merge();
  return iterator(this, endPosition());
}

