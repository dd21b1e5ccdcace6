// Test-only comparisons of a PathSet with another and with the std::set it stands in for:
// the product never compares them.
#pragma once

#include <set>
#include <string>

#include "records/pathSet.h"

inline bool operator==(const PathSet& a, const PathSet& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x.view() != y.view()) return false;
  }
  return true;
}

inline bool operator==(const PathSet& a, const std::set<std::string>& b) {
  if (a.size() != b.size()) return false;
  auto y = b.begin();
  for (auto x = a.begin(); x != a.end(); ++x, ++y) {
    if (x.view() != *y) return false;
  }
  return true;
}
