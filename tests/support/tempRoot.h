// Temporary directory trees for tests: a fresh root under /tmp that small helpers fill with
// files, directories and links, removed with everything in it when the test ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// Creates parent directories as needed. False (errno set) on failure.
bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
bool makeDirs(const std::string& path, mode_t mode = 0755);
bool makeSymlink(const std::string& path, const std::string& linkText);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Whether anything (a dangling link too) stands at path.
bool pathExists(const std::string& path);
// Removes path and everything below it, without following links. Silent.
void removeTree(const std::string& path);

// A directory made by mkdtemp under /tmp. Paths given to its helpers are relative to it; a
// leading '/' is allowed, so "/flash/a" names root.path() + "/flash/a".
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return root; }
  std::string at(const std::string& relative) const;

  bool writeFile(const std::string& relative, const std::string& content, mode_t mode = 0644) const;
  bool makeDir(const std::string& relative, mode_t mode = 0755) const;
  bool makeSymlink(const std::string& relative, const std::string& linkText) const;
  std::string readFile(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string root;
};

}  // namespace testsupport
