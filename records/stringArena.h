// Many short strings packed one after another, each named by a 32-bit handle: the paths of a
// package with thousands of files cost their bytes and little more, where a std::string of
// each would cost a heap block and a 32-byte object (a router has little RAM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class StringArena {
 public:
  // Stores a copy of text; its handle stays valid until clear().
  uint32_t add(std::string_view text);
  std::string_view get(uint32_t handle) const;
  void clear();
  // Bytes held by the blocks.
  size_t capacityBytes() const { return heldBytes + blocks.capacity() * sizeof(std::string); }

 private:
  // A handle is a block number over a 16-bit offset in it. Blocks start small (a package of a
  // few files holds a few hundred bytes) and double up to 16 KiB, so growing never copies
  // what is stored and the room left in the last block stays small; a string that does not
  // fit in a block gets one of its own.
  static constexpr size_t firstBlockBytes = 256;
  static constexpr size_t blockBytes = 16 * 1024;
  std::vector<std::string> blocks;  // each filled within its reserved capacity
  size_t current = 0;               // the block that takes short strings, when there is one
  size_t heldBytes = 0;             // the blocks' capacities
};
