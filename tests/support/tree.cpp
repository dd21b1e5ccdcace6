// Tree snapshots and their differences.
#include "tests/support/tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "tests/support/tempRoot.h"

namespace testsupport {
namespace {

// A prefix matches itself and anything below it, but never a sibling that only starts the same
// way: with "lib", both "lib" and "lib/a" match, while "library" does not.
bool isIgnored(const std::string& relative, const std::vector<std::string>& ignore) {
  for (const std::string& prefix : ignore) {
    if (relative == prefix) return true;
    if (relative.size() > prefix.size() && relative.compare(0, prefix.size(), prefix) == 0 &&
        relative[prefix.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Names are collected and the handle is closed before any recursion, so only one directory stream
// is open at a time however deep the tree goes. An unreadable directory, or an entry gone before
// lstat, is silently left out.
void walk(const std::string& dir, const std::string& relative, const std::vector<std::string>& ignore,
          TreeSnapshot& tree) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    std::string key = relative.empty() ? name : relative + "/" + name;
    // An ignored directory is skipped before lstat, so nothing below it is ever visited.
    if (isIgnored(key, ignore)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    TreeEntry entry;
    if (S_ISREG(st.st_mode)) {
      entry.type = 'f';
      entry.content = readFile(path);
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = 'l';
      std::vector<char> text(static_cast<size_t>(st.st_size) + 1);
      // The buffer is one byte longer than the st_size that lstat gave. readlink adds no
      // terminator, so n bytes are exactly the link text.
      ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
      if (n > 0) entry.linkText.assign(text.data(), static_cast<size_t>(n));
    }
    // Masking with 07777 drops the file-type bits, which type already records, so only permission
    // bits take part in comparisons.
    if (entry.type != 'l') entry.mode = st.st_mode & 07777;
    if (entry.type == 'f') entry.size = static_cast<uint64_t>(st.st_size);
    tree[key] = entry;
    if (entry.type == 'd') walk(path, key, ignore, tree);
  }
}

// At most the first 48 bytes are quoted, and the full size is added when the content is cut: a
// 100-byte file shows 48 bytes and then "... (100 bytes)".
std::string quoted(const std::string& bytes) {
  const size_t shown = 48;
  std::string out = platform::quoteBytes(std::string_view(bytes).substr(0, shown));
  if (bytes.size() > shown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace

// Three passes. First it clears dir's top-level entries, except those in keep. Then it creates
// every snapshot entry. Last it sets the directory modes, so a read-only directory cannot block
// creating what lies below it. Every step runs even after a failure; ok only records that one
// happened.
bool restoreTree(const std::string& dir, const TreeSnapshot& snapshot, const std::vector<std::string>& keep) {
  std::vector<std::string> names;
  if (DIR* handle = ::opendir(dir.c_str())) {
    while (struct dirent* entry = ::readdir(handle)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
  }
  for (const std::string& name : names) {
    // keep is matched against top-level names only, so a deeper path in keep such as "a/b" does
    // not stop "a" from being removed.
    if (!isIgnored(name, keep)) removeTree(dir + "/" + name);
  }
  // Keys sort a directory before everything below it, so parents always exist first.
  bool ok = true;
  for (const auto& [relative, entry] : snapshot) {
    std::string path = dir + "/" + relative;
    switch (entry.type) {
      case 'f': ok = writeFile(path, entry.content, entry.mode) && ::chmod(path.c_str(), entry.mode) == 0 && ok; break;
      case 'd': {
        struct stat st;  // a mount point stays where it is
        ok = (::mkdir(path.c_str(), entry.mode) == 0 || (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) && ok;
        break;
      }
      // The link text is written as recorded, never resolved, so a dangling link is restored
      // dangling.
      case 'l': ok = ::symlink(entry.linkText.c_str(), path.c_str()) == 0 && ok; break;
      default: ok = false; break;
    }
  }
  for (const auto& [relative, entry] : snapshot) {
    if (entry.type == 'd') ::chmod((dir + "/" + relative).c_str(), entry.mode);
  }
  return ok;
}

TreeSnapshot snapshotTree(const std::string& dir, const std::vector<std::string>& ignore) {
  TreeSnapshot tree;
  walk(dir, "", ignore, tree);
  return tree;
}

std::string describeEntry(const TreeEntry& entry) {
  char mode[8];
  // Four octal digits of the mode: 0644 prints "0644" and 04755 prints "4755". Links print no
  // mode.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.mode));
  switch (entry.type) {
    case 'f': return std::string("file ") + mode + " " + quoted(entry.content);
    case 'd': return std::string("dir ") + mode;
    case 'l': return "link -> " + entry.linkText;
    default: return std::string("other ") + mode;
  }
}

// Only the last path component is checked; rfind gives npos for a top-level key, and adding 1 then
// makes it 0. Any nine-byte name that starts with "tmp" counts, "tmpfolder" as well as a
// mkstemp-style "tmpXXXXXX".
bool hasTemporaryFile(const TreeSnapshot& tree) {
  for (const auto& [path, entry] : tree) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() == 9 && name.compare(0, 3, "tmp") == 0) return true;
  }
  return false;
}

std::string describeTree(const TreeSnapshot& tree) {
  std::string out;
  for (const auto& [path, entry] : tree) out += path + ": " + describeEntry(entry) + "\n";
  return out;
}

// Merges the two sorted maps in one pass. A key only in before is a removal, a key only in after
// is an addition, and a key in both is a change when its entries are not equal.
std::string diffTrees(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  auto old = before.begin();
  auto now = after.begin();
  while (old != before.end() || now != after.end()) {
    if (now == after.end() || (old != before.end() && old->first < now->first)) {
      out += "- " + old->first + ": " + describeEntry(old->second) + "\n";
      ++old;
    } else if (old == before.end() || now->first < old->first) {
      out += "+ " + now->first + ": " + describeEntry(now->second) + "\n";
      ++now;
    } else {
      if (!(old->second == now->second)) {
        std::string was = describeEntry(old->second), is = describeEntry(now->second);
        if (was == is) {
          // The shown prefix of the content is the same: point at the first byte that differs.
          const std::string &a = old->second.content, &b = now->second.content;
          // Compares only up to the shorter length, so when one content is a prefix of the other
          // the result is the shorter size: "abc" against "abcd" gives 3.
          size_t at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin();
          is += " (differs from byte " + std::to_string(at) + ")";
        }
        out += "~ " + old->first + ": " + was + " => " + is + "\n";
      }
      ++old;
      ++now;
    }
  }
  return out;
}

}  // namespace testsupport
