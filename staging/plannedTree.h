// The tree as a commit will leave it, worked out before the commit changes anything: the
// commit's pre-flight check walks its changes over this and refuses the commit when one of
// them would fail. Internal to staging.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "staging/manifest.h"

// What stands at a path. A link is never a directory here: the commit follows no link below
// a path's first component.
enum class PlannedKind { absent, directory, link, other };

// The real tree (asked lazily through fs() and remembered) with the planned changes laid
// over it. Paths are absolute; "//" and "/./" count as "/" and a trailing '/' is ignored.
class PlannedTree {
 public:
  PlannedKind kind(const std::string& path);
  // A directory with nothing left in it.
  bool isEmptyDirectory(const std::string& path);
  void set(const std::string& path, PlannedKind kind);

  // The commit's steps, as they will go: a removal (a directory only when empty; a target
  // ending in '/' empties its directory one level deep first, dot entries left), and a
  // link or move that puts something at target. The put returns 0, or the errno its system
  // call would meet: ENOTDIR (a non-directory above it), EISDIR (a directory in the way
  // that was not emptied) or ENAMETOOLONG.
  void remove(const std::string& target);
  // Retries the directories remove() found not yet empty, the deepest first.
  void removeEmptiedDirectories();
  int put(const std::string& target);

  // "/a//b/./c/" -> "/a/b/c"; "/" stays.
  static std::string normalize(const std::string& path);

 private:
  PlannedKind kindOf(const std::string& normalized);
  bool isEmpty(const std::string& normalized);
  PlannedKind realKind(const std::string& path);
  const std::vector<std::string>& realEntries(const std::string& dir);
  long nameLimit(const std::string& dir);

  std::map<std::string, PlannedKind> planned;
  std::map<std::string, PlannedKind> real;
  std::map<std::string, std::vector<std::string>> listings;
  std::map<std::string, long> nameLimits;
  std::vector<std::string> notYetEmpty;
};
