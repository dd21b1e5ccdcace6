// Packed strings: each is a varint of its length followed by its bytes.
#include "records/stringArena.h"

namespace {

// Bytes of the varint length prefix: 1 below 128, 2 below 16384.
size_t lengthBytes(size_t length) {
  size_t n = 1;
  for (; length >= 0x80; length >>= 7) ++n;
  return n;
}

void appendLength(std::string& block, size_t length) {
  for (; length >= 0x80; length >>= 7) block += static_cast<char>(0x80 | (length & 0x7f));
  block += static_cast<char>(length);
}

}  // namespace

// A handle is the block index above a 16-bit offset. Blocks are filled only up to their reserved
// capacity, so stored strings never move and views from get stay valid until clear.
uint32_t StringArena::add(std::string_view text) {
  const size_t needed = lengthBytes(text.size()) + text.size();
  size_t index;
  if (needed > blockBytes) {
    // Its own block, at offset 0; the block of short strings stays where it was.
    index = blocks.size();
    blocks.emplace_back().reserve(needed);
    heldBytes += blocks.back().capacity();
  } else {
    if (blocks.empty() || blocks[current].capacity() - blocks[current].size() < needed) {
      const size_t previous = blocks.empty() ? 0 : blocks[current].capacity();
      // New blocks double the last capacity, starting from firstBlockBytes and capped at
      // blockBytes; a string needing more than the doubled size still gets a full block.
      size_t capacity = previous < firstBlockBytes ? firstBlockBytes : previous * 2;
      if (capacity > blockBytes) capacity = blockBytes;
      if (capacity < needed) capacity = blockBytes;
      current = blocks.size();
      blocks.emplace_back().reserve(capacity);
      heldBytes += blocks.back().capacity();
    }
    index = current;
  }
  std::string& block = blocks[index];
  const uint32_t handle = static_cast<uint32_t>(index << 16 | block.size());
  appendLength(block, text.size());
  block.append(text);
  return handle;
}

// Decodes the length prefix at the handle's offset and views the bytes after it, without copying.
std::string_view StringArena::get(uint32_t handle) const {
  const std::string& block = blocks[handle >> 16];
  const char* p = block.data() + (handle & 0xffff);
  size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(*p++);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) break;
  }
  return std::string_view(p, length);
}

// Every handle and view given out before becomes invalid.
void StringArena::clear() {
  blocks.clear();
  blocks.shrink_to_fit();
  current = 0;
  heldBytes = 0;
}
