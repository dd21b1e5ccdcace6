// The tree as the commit will leave it: the real tree, asked once per directory, under the
// changes planned so far.
#include "staging/plannedTree.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "platform/fileSystem.h"

using platform::fs;

namespace {

// The parent of a normalized path other than "/"; a view of it.
std::string_view parentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

std::string childOf(std::string_view dir, std::string_view name) {
  std::string child(dir == "/" ? "" : dir);
  child += '/';
  child += name;
  return child;
}

std::string below(std::string_view dir) { return dir == "/" ? std::string("/") : std::string(dir) + "/"; }

bool isNormal(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  return path.back() != '/' && path.find("//") == std::string::npos && path.find("/./") == std::string::npos &&
         !(path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0);
}

// Forgets the paths of map that sort before path and are not above it. The moves come in the
// order of their targets, and a move asks only about its own path, the directories above it
// and what lies below it: a path before this one and not above it is never asked about again
// (a later target below it would sort before this one). So a commit of thousands of files
// keeps a few directories here, not one entry for each it has passed.
template <typename Map>
void dropPassed(Map& map, std::string_view path) {
  for (auto it = map.begin(); it != map.end() && std::string_view(it->first) < path;) {
    const std::string_view key = it->first;
    const bool isAbove =
        key == "/" || (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/');
    if (isAbove) ++it;
    else it = map.erase(it);
  }
}

}  // namespace

std::string PlannedTree::normalize(const std::string& path) {
  std::string out;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) {
      out += '/';
      out.append(path, start, end - start);
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string PlannedTree::key(const std::string& path) { return isNormal(path) ? path : normalize(path); }

void PlannedTree::plan(std::string_view path, PlannedKind kind) { planned.insert_or_assign(std::string(path), kind); }

PlannedKind PlannedTree::realKind(std::string_view path) {
  auto it = real.find(path);
  if (it != real.end()) return it->second;
  const std::string name(path);
  struct stat st;
  // The first component ("/flash") is the system's to choose, link or not.
  const bool isTop = path.rfind('/') == 0;
  PlannedKind kind = PlannedKind::absent;
  if ((isTop ? fs().stat(name, st) : fs().lstat(name, st)) == 0) {
    kind = S_ISDIR(st.st_mode) ? PlannedKind::directory : S_ISLNK(st.st_mode) ? PlannedKind::link : PlannedKind::other;
  }
  real.emplace(name, kind);
  return kind;
}

const std::vector<std::string>& PlannedTree::realEntries(std::string_view dir) {
  auto it = listings.find(dir);
  if (it != listings.end()) return it->second;
  std::vector<std::string>& names = listings[std::string(dir)];
  fs().listDirectory(std::string(dir), names);
  return names;
}

PlannedKind PlannedTree::kindOf(std::string_view path) {
  auto it = planned.find(path);
  if (it != planned.end()) return it->second;
  if (path == "/") return PlannedKind::directory;
  if (path < movesBefore && isMovedFile && isMovedFile(path) && failedMoves.find(path) == failedMoves.end()) {
    return PlannedKind::other;
  }
  // Nothing real lies below what is not (or no longer) a directory.
  if (kindOf(parentOf(path)) != PlannedKind::directory) return PlannedKind::absent;
  return realKind(path);
}

std::vector<std::string_view> PlannedTree::plannedChildren(std::string_view dir) const {
  std::vector<std::string_view> children;
  const std::string prefix = below(dir);
  for (auto it = planned.lower_bound(prefix); it != planned.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
    if (it->first.find('/', prefix.size()) == std::string_view::npos) children.push_back(it->first);
  }
  return children;
}

bool PlannedTree::isEmpty(std::string_view dir) {
  if (kindOf(dir) != PlannedKind::directory) return false;
  if (realKind(dir) == PlannedKind::directory) {
    for (const std::string& name : realEntries(dir)) {
      std::string child = childOf(dir, name);
      if (kindOf(child) != PlannedKind::absent) return false;
    }
  }
  for (std::string_view child : plannedChildren(dir)) {
    if (planned.find(child)->second != PlannedKind::absent) return false;
  }
  return true;
}

void PlannedTree::forget(const std::string& path) { plan(key(path), PlannedKind::absent); }

void PlannedTree::remove(const std::string& target) {
  const bool wholeDirectory = !target.empty() && target.back() == '/';
  const std::string path = key(target);
  switch (kindOf(path)) {
    case PlannedKind::absent: return;
    case PlannedKind::link: plan(path, PlannedKind::absent); return;
    case PlannedKind::other:
      // "name/" of a file names nothing to remove.
      if (!wholeDirectory) plan(path, PlannedKind::absent);
      return;
    case PlannedKind::directory: break;
  }
  if (wholeDirectory) {
    // Its entries as they stand, each removed when it is no directory: they are not the
    // caller's paths, so they are kept here.
    std::vector<std::string> children;
    if (realKind(path) == PlannedKind::directory) {
      for (const std::string& name : realEntries(path)) children.push_back(childOf(path, name));
    }
    for (std::string_view child : plannedChildren(path)) children.emplace_back(child);
    for (std::string& child : children) {
      if (child[child.rfind('/') + 1] == '.') continue;
      PlannedKind k = kindOf(child);
      if (k == PlannedKind::link || k == PlannedKind::other) plan(child, PlannedKind::absent);
    }
  }
  if (isEmpty(path)) plan(path, PlannedKind::absent);
  else notYetEmpty.push_back(path);
}

void PlannedTree::removeEmptiedDirectories() {
  for (auto it = notYetEmpty.rbegin(); it != notYetEmpty.rend(); ++it) {
    if (isEmpty(*it)) plan(*it, PlannedKind::absent);
  }
  notYetEmpty.clear();
}

long PlannedTree::nameLimit(std::string_view dir) {
  auto it = nameLimits.find(dir);
  if (it != nameLimits.end()) return it->second;
  // The file system that will hold the name: the nearest directory that is there now.
  std::string_view existing = dir;
  while (existing != "/" && realKind(existing) != PlannedKind::directory) existing = parentOf(existing);
  struct statfs st;
  long limit = NAME_MAX;
  if (fs().statfs(std::string(existing), st) == 0 && st.f_namelen > 0) limit = static_cast<long>(st.f_namelen);
  nameLimits.emplace(std::string(dir), limit);
  return limit;
}

int PlannedTree::fits(std::string_view path) {
  if (path == "/") return EISDIR;
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  if (static_cast<long>(path.size() - path.rfind('/') - 1) > nameLimit(parentOf(path))) return ENAMETOOLONG;
  // Every directory above: there, or made by the commit; a file or link there stops it.
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    std::string_view above = path.substr(0, slash);
    PlannedKind k = kindOf(above);
    if (k == PlannedKind::absent) {
      if (static_cast<long>(slash - path.rfind('/', slash - 1) - 1) > nameLimit(parentOf(above))) return ENAMETOOLONG;
      plan(above, PlannedKind::directory);
    } else if (k != PlannedKind::directory) {
      return ENOTDIR;
    }
  }
  // A directory in the way gives way only when the removals emptied it. What stands there now
  // is asked without remembering it (the target is planned from here on), and not at all in
  // a directory the commit makes.
  auto it = planned.find(path);
  PlannedKind now = it != planned.end() ? it->second : PlannedKind::absent;
  if (it == planned.end() && realKind(parentOf(path)) == PlannedKind::directory) {
    struct stat st;
    if (fs().lstat(std::string(path), st) == 0 && S_ISDIR(st.st_mode)) now = PlannedKind::directory;
  }
  if (now == PlannedKind::directory && !isEmpty(path)) return EISDIR;
  return 0;
}

int PlannedTree::put(const std::string& target) {
  const std::string path = key(target);
  const int error = fits(path);
  if (error == 0) plan(path, PlannedKind::other);
  return error;
}

int PlannedTree::putMove(const std::string& target) {
  // A path that is not normal is not what the moves are found by: remembered as a link is.
  const bool remembered = !isNormal(target);
  const std::string normalized = remembered ? normalize(target) : std::string();
  const std::string_view path = remembered ? std::string_view(normalized) : std::string_view(target);
  dropPassed(planned, path);
  dropPassed(real, path);
  dropPassed(listings, path);
  dropPassed(nameLimits, path);
  movesBefore = path;
  const int error = fits(path);
  movesBefore = {};
  if (error != 0) failedMoves.emplace(path);
  else if (remembered) plan(path, PlannedKind::other);
  return error;
}
