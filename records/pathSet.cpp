// The compact set of paths.
#include "records/pathSet.h"

#include <algorithm>

PathSet::PathSet(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) insert(path);
}

PathSet& PathSet::operator=(std::initializer_list<std::string_view> paths) {
  clear();
  for (std::string_view path : paths) insert(path);
  return *this;
}

void PathSet::insert(std::string_view path) {
  // A path equal to or above the last one keeps the handles in order (a database file list,
  // written sorted, reads back without a sort); an equal one is not stored twice.
  if (settled && !handles.empty()) {
    const std::string_view last = arena.get(handles.back());
    if (path == last) return;
    if (path < last) settled = false;
  }
  handles.push_back(arena.add(path));
}

void PathSet::settle() const {
  if (settled) return;
  const StringArena& a = arena;
  std::sort(handles.begin(), handles.end(), [&a](uint32_t x, uint32_t y) { return a.get(x) < a.get(y); });
  handles.erase(std::unique(handles.begin(), handles.end(),
                            [&a](uint32_t x, uint32_t y) { return a.get(x) == a.get(y); }),
                handles.end());
  settled = true;
}

bool PathSet::contains(std::string_view path) const {
  settle();
  const StringArena& a = arena;
  auto it = std::lower_bound(handles.begin(), handles.end(), path,
                             [&a](uint32_t handle, std::string_view p) { return a.get(handle) < p; });
  return it != handles.end() && a.get(*it) == path;
}

size_t PathSet::size() const {
  settle();
  return handles.size();
}

void PathSet::clear() {
  arena.clear();
  handles.clear();
  handles.shrink_to_fit();
  settled = true;
}

PathSet::iterator PathSet::begin() const {
  settle();
  return iterator(this, 0);
}

PathSet::iterator PathSet::end() const {
  settle();
  return iterator(this, handles.size());
}

bool PathSet::operator==(const PathSet& other) const {
  if (size() != other.size()) return false;
  for (iterator a = begin(), b = other.begin(); a != end(); ++a, ++b) {
    if (a.view() != b.view()) return false;
  }
  return true;
}

bool PathSet::operator==(const std::set<std::string>& other) const {
  if (size() != other.size()) return false;
  auto b = other.begin();
  for (iterator a = begin(); a != end(); ++a, ++b) {
    if (a.view() != *b) return false;
  }
  return true;
}
