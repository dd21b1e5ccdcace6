// Test-only helpers for the Manifest: its changes compared with another's and with the
// std::map they stand in for (the product never compares them), and a move staged by its two
// paths, for tests that set up the changes by hand.
#pragma once

#include <map>
#include <string>

#include "staging/changeMap.h"
#include "staging/manifest.h"

inline bool operator==(const ChangeMap& a, const ChangeMap& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !(x->second == y->second)) return false;
  }
  return true;
}

inline bool operator==(const ChangeMap& a, const std::map<std::string, Change>& b) {
  if (a.size() != b.size()) return false;
  auto y = b.begin();
  for (auto x = a.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !(x->second == y->second)) return false;
  }
  return true;
}

// Stages a move of source (a file the Manifest does not own) onto target.
inline void stageMove(Manifest& manifest, const std::string& source, const std::string& target) {
  putChange(manifest, target, Change{ChangeKind::move, source});
}
