// Snapshots of a directory tree (every path with its type, permission bits, size, content
// and link text; times are left out) and a readable difference between two of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TreeEntry {
  char type = '?';  // 'f' file, 'd' directory, 'l' symbolic link, '?' anything else
  mode_t mode = 0;  // permission bits (07777); 0 for links
  uint64_t size = 0;
  std::string content;   // files only
  std::string linkText;  // links only

  bool operator==(const TreeEntry&) const = default;
};

// Keyed by the path relative to the snapshot's directory ("flash/var/pdb"), sorted bytewise.
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Every path below dir. A path equal to one of ignore, or below one, is left out
// ("installer", "lib" keep a chroot's own program out of the picture).
TreeSnapshot snapshotTree(const std::string& dir, const std::vector<std::string>& ignore = {});

// Makes dir hold exactly the tree of snapshot: everything else below dir is removed (except the
// paths in keep, as snapshotTree's ignore), then every entry is created with its content, link
// text and permission bits. False when one could not be.
bool restoreTree(const std::string& dir, const TreeSnapshot& snapshot, const std::vector<std::string>& keep = {});

// "file 0644 \"abc\"", "dir 0755", "link -> /flash/bootimage"; long or binary content is
// shown cut short with its size.
std::string describeEntry(const TreeEntry& entry);
// One line per path: "path: description".
std::string describeTree(const TreeSnapshot& tree);
// Whether a staged file of a run (a "tmpXXXXXX" name) is left anywhere in the tree.
bool hasTemporaryFile(const TreeSnapshot& tree);
// One line per difference, in path order: "+ path: new", "- path: old", "~ path: old => new".
// Empty when the trees are the same, so EXPECT_EQ(diffTrees(a, b), "...") reads as the change.
std::string diffTrees(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace testsupport
