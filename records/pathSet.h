// A set of paths, bytewise ascending, held compactly. It reads like a std::set<std::string> of
// its paths (iteration gives each path as a std::string), but a package of thousands of files
// costs a few bytes per path: the sorted paths are stored front-coded (each as the length it
// shares with the one before and the bytes that follow), and a path of a directory of files
// like "/flash/lib/modules/d12/f1234.ko" costs little more than its last few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/stringArena.h"

class PathSet {
 public:
  PathSet() = default;
  PathSet(std::initializer_list<std::string_view> paths);
  PathSet& operator=(std::initializer_list<std::string_view> paths);

  // Adds path unless it is there. Paths may arrive in any order: those that do not come after
  // every stored one wait apart and are merged in batches (at once when the set is read).
  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  size_t size() const;
  bool empty() const { return count_ == 0 && pending.empty(); }
  void clear();

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    iterator() = default;
    std::string operator*() const { return current; }
    std::string_view view() const { return current; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return position == other.position; }

   private:
    friend class PathSet;
    iterator(const PathSet* set, size_t position);
    // Decodes the entry at position into current; next becomes the position after it.
    void decode();
    const PathSet* set = nullptr;
    size_t position = 0;
    size_t next = 0;
    std::string current;
  };
  using const_iterator = iterator;
  iterator begin() const;
  iterator end() const;

  // Bytes of memory the set holds (for the bound on what a package may stage).
  size_t memoryBytes() const;

 private:
  // Every restartInterval-th entry shares nothing with the one before, so a lookup can start
  // decoding there.
  static constexpr size_t restartInterval = 16;

  // Appends path, which comes after every stored path, to the packed entries.
  void append(std::string_view path);
  // Merges the waiting paths into the packed entries.
  void merge() const;
  // An entry's place: its block over its offset in the block. The position after an entry
  // that ends its block is the start of the next one.
  static size_t positionOf(size_t block, size_t offset) { return block << 16 | offset; }
  // Decodes the entry at position against path (the entry before it), and returns the
  // position after it.
  size_t decodeAt(size_t position, std::string& path) const;
  size_t endPosition() const { return positionOf(blocks.size(), 0); }

  // The sorted paths, front-coded, in blocks that never move, so that growing copies nothing
  // and holds no room for as much again; an entry never spans two blocks, and one longer than
  // a block has a block of its own.
  static constexpr size_t firstBlockBytes = 256;
  static constexpr size_t blockBytes = 16 * 1024;
  mutable std::vector<std::string> blocks;
  mutable size_t heldBlockBytes = 0;       // their capacities
  mutable std::vector<uint32_t> restarts;  // positions of every restartInterval-th entry
  mutable std::string last;               // the last packed path
  mutable size_t count_ = 0;              // packed entries
  mutable StringArena waiting;            // paths not yet merged
  mutable std::vector<uint32_t> pending;  // their handles in waiting
};
