// The tree as the commit will leave it: the real tree, asked once per path, under the changes
// planned so far.
#include "staging/plannedTree.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <climits>

#include "platform/fileSystem.h"

using platform::fs;

namespace {

// The normalized parent of a normalized path other than "/".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string childOf(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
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

PlannedKind PlannedTree::realKind(const std::string& path) {
  auto it = real.find(path);
  if (it != real.end()) return it->second;
  struct stat st;
  // The first component ("/flash") is the system's to choose, link or not.
  const bool isTop = path.rfind('/') == 0;
  PlannedKind kind = PlannedKind::absent;
  if ((isTop ? fs().stat(path, st) : fs().lstat(path, st)) == 0) {
    kind = S_ISDIR(st.st_mode) ? PlannedKind::directory : S_ISLNK(st.st_mode) ? PlannedKind::link : PlannedKind::other;
  }
  real.emplace(path, kind);
  return kind;
}

const std::vector<std::string>& PlannedTree::realEntries(const std::string& dir) {
  auto it = listings.find(dir);
  if (it != listings.end()) return it->second;
  std::vector<std::string>& names = listings[dir];
  fs().listDirectory(dir, names);
  return names;
}

PlannedKind PlannedTree::kindOf(const std::string& path) {
  auto it = planned.find(path);
  if (it != planned.end()) return it->second;
  if (path == "/") return PlannedKind::directory;
  // Nothing real lies below what is not (or no longer) a directory.
  if (kindOf(parentOf(path)) != PlannedKind::directory) return PlannedKind::absent;
  return realKind(path);
}

PlannedKind PlannedTree::kind(const std::string& path) { return kindOf(normalize(path)); }

bool PlannedTree::isEmpty(const std::string& dir) {
  if (kindOf(dir) != PlannedKind::directory) return false;
  if (realKind(dir) == PlannedKind::directory) {
    for (const std::string& name : realEntries(dir)) {
      if (kindOf(childOf(dir, name)) != PlannedKind::absent) return false;
    }
  }
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  for (auto it = planned.lower_bound(prefix); it != planned.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    if (it->first.find('/', prefix.size()) == std::string::npos && it->second != PlannedKind::absent) return false;
  }
  return true;
}

bool PlannedTree::isEmptyDirectory(const std::string& path) { return isEmpty(normalize(path)); }

void PlannedTree::set(const std::string& path, PlannedKind kind) { planned[normalize(path)] = kind; }

void PlannedTree::remove(const std::string& target) {
  const bool wholeDirectory = !target.empty() && target.back() == '/';
  const std::string path = normalize(target);
  switch (kindOf(path)) {
    case PlannedKind::absent: return;
    case PlannedKind::link: planned[path] = PlannedKind::absent; return;
    case PlannedKind::other:
      // "name/" of a file names nothing to remove.
      if (!wholeDirectory) planned[path] = PlannedKind::absent;
      return;
    case PlannedKind::directory: break;
  }
  if (wholeDirectory) {
    std::vector<std::string> names;
    if (realKind(path) == PlannedKind::directory) names = realEntries(path);
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (auto it = planned.lower_bound(prefix); it != planned.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      if (it->first.find('/', prefix.size()) == std::string::npos) names.push_back(it->first.substr(prefix.size()));
    }
    for (const std::string& name : names) {
      if (name.empty() || name[0] == '.') continue;
      std::string child = childOf(path, name);
      PlannedKind k = kindOf(child);
      if (k == PlannedKind::link || k == PlannedKind::other) planned[child] = PlannedKind::absent;
    }
  }
  if (isEmpty(path)) planned[path] = PlannedKind::absent;
  else notYetEmpty.push_back(path);
}

void PlannedTree::removeEmptiedDirectories() {
  for (auto it = notYetEmpty.rbegin(); it != notYetEmpty.rend(); ++it) {
    if (isEmpty(*it)) planned[*it] = PlannedKind::absent;
  }
  notYetEmpty.clear();
}

long PlannedTree::nameLimit(const std::string& dir) {
  auto it = nameLimits.find(dir);
  if (it != nameLimits.end()) return it->second;
  // The file system that will hold the name: the nearest directory that is there now.
  std::string existing = dir;
  while (existing != "/" && realKind(existing) != PlannedKind::directory) existing = parentOf(existing);
  struct statfs st;
  long limit = NAME_MAX;
  if (fs().statfs(existing, st) == 0 && st.f_namelen > 0) limit = static_cast<long>(st.f_namelen);
  nameLimits.emplace(dir, limit);
  return limit;
}

int PlannedTree::put(const std::string& target) {
  const std::string path = normalize(target);
  if (path == "/") return EISDIR;
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  const std::string parent = parentOf(path);
  if (static_cast<long>(path.size() - path.rfind('/') - 1) > nameLimit(parent)) return ENAMETOOLONG;
  // Every directory above: there, or made by the commit; a file or link there stops it.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string above = path.substr(0, slash);
    PlannedKind k = kindOf(above);
    if (k == PlannedKind::absent) {
      if (static_cast<long>(slash - path.rfind('/', slash - 1) - 1) > nameLimit(parentOf(above))) return ENAMETOOLONG;
      planned[above] = PlannedKind::directory;
    } else if (k != PlannedKind::directory) {
      return ENOTDIR;
    }
  }
  // A directory in the way gives way only when the removals emptied it.
  if (kindOf(path) == PlannedKind::directory && !isEmpty(path)) return EISDIR;
  planned[path] = PlannedKind::other;
  return 0;
}
