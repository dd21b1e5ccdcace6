// A set of paths, bytewise ascending, held compactly: the bytes of every path in one arena and
// a 32-bit handle for each. It reads like a std::set<std::string> of its paths (iteration gives
// each path as a std::string), but a package of thousands of files costs a few bytes per path
// beyond the path itself, where a tree node and a string object cost about a hundred.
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

  // Adds path unless it is there. Paths arrive mostly new and in any order: they are sorted,
  // and duplicates dropped, when the set is next read.
  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  size_t size() const;
  bool empty() const { return handles.empty(); }
  void clear();

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    iterator() = default;
    std::string operator*() const { return std::string(set->arena.get(set->handles[index])); }
    std::string_view view() const { return set->arena.get(set->handles[index]); }
    iterator& operator++() {
      ++index;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++index;
      return before;
    }
    bool operator==(const iterator& other) const { return index == other.index; }

   private:
    friend class PathSet;
    iterator(const PathSet* set, size_t index) : set(set), index(index) {}
    const PathSet* set = nullptr;
    size_t index = 0;
  };
  using const_iterator = iterator;
  iterator begin() const;
  iterator end() const;

  bool operator==(const PathSet& other) const;
  bool operator==(const std::set<std::string>& other) const;

 private:
  // Sorts the handles and drops duplicates when paths were added since the last time.
  void settle() const;

  StringArena arena;
  mutable std::vector<uint32_t> handles;
  mutable bool settled = true;
};
