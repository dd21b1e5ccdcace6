// The tree as a commit will leave it, worked out before the commit changes anything: the
// commit's pre-flight check walks its changes over this and refuses the commit when one of
// them would fail. Internal to staging.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What stands at a path. A link is never a directory here: the commit follows no link below
// a path's first component.
enum class PlannedKind { absent, directory, link, other };

// The real tree (asked lazily through fs(), directories remembered) with the planned changes
// laid over it. Paths are absolute; "//" and "/./" count as "/" and a trailing '/' is
// ignored. It keeps copies of the paths it plans; the files of the moves it does not keep at
// all (see putMove).
class PlannedTree {
 public:
  // isMovedFile tells whether the commit moves a file to a path (a move whose source is
  // there): see putMove.
  explicit PlannedTree(std::function<bool(std::string_view)> isMovedFile = {}) : isMovedFile(std::move(isMovedFile)) {}

  // The commit's steps, as they will go: a removal (a directory only when empty; a target
  // ending in '/' empties its directory one level deep first, dot entries left), and a
  // link or move that puts something at target. The put returns 0, or the errno its system
  // call would meet: ENOTDIR (a non-directory above it), EISDIR (a directory in the way
  // that was not emptied) or ENAMETOOLONG.
  void remove(const std::string& target);
  // Retries the directories remove() found not yet empty, the deepest first.
  void removeEmptiedDirectories();
  int put(const std::string& target);
  // The same for a move, called after every remove and put, for the moves in the bytewise
  // order of their targets. A moved file is not remembered here: a later move below it finds
  // it by asking isMovedFile for each directory above its target that sorts before it, so
  // that a commit of thousands of files plans them without a node each; and what it knows of
  // the paths the moves have passed is let go. A move whose put failed no longer stands in
  // the way.
  int putMove(const std::string& target);
  // A path is gone from the tree (a move's source).
  void forget(const std::string& path);

  // "/a//b/./c/" -> "/a/b/c"; "/" stays.
  static std::string normalize(const std::string& path);

 private:
  // path normalized.
  static std::string key(const std::string& path);
  void plan(std::string_view path, PlannedKind kind);
  // The checks of a put at the normalized path; a directory it makes above is planned.
  int fits(std::string_view path);
  PlannedKind kindOf(std::string_view path);
  bool isEmpty(std::string_view dir);
  PlannedKind realKind(std::string_view path);
  const std::vector<std::string>& realEntries(std::string_view dir);
  // The planned paths directly in dir.
  std::vector<std::string_view> plannedChildren(std::string_view dir) const;
  long nameLimit(std::string_view dir);

  std::function<bool(std::string_view)> isMovedFile;
  // While putMove checks a target: the moves before it stand as files.
  std::string_view movesBefore;
  std::set<std::string, std::less<>> failedMoves;
  std::map<std::string, PlannedKind, std::less<>> planned;
  std::map<std::string, PlannedKind, std::less<>> real;
  std::map<std::string, std::vector<std::string>, std::less<>> listings;
  std::map<std::string, long, std::less<>> nameLimits;
  std::vector<std::string> notYetEmpty;
};
