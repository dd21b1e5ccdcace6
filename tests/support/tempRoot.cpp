// Temporary roots and the file helpers that fill them.
#include "tests/support/tempRoot.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testsupport {
namespace {

// The directory part of path, cut at its last slash: "a/b/c" gives "a/b", "/a" gives "/", a name
// with no slash gives ".", and "a/b/" gives "a/b" because a trailing slash is not stripped.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : ".";
  return path.substr(0, slash);
}

// Directories are opened up before nftw reads them, so a test that took away permissions
// still leaves nothing behind.
int openUp(const char* path, const struct stat* st, int type, struct FTW*) {
  // FTW_DNR is handled too, so a directory that could not be read still gets its bits restored.
  // Returning 0 keeps the walk going whatever chmod did.
  if (type == FTW_D || type == FTW_DNR) ::chmod(path, 0700);
  return 0;
}

// This walk runs with FTW_DEPTH, so each directory arrives as FTW_DP after its contents are gone
// and rmdir can succeed. Every other entry, links included, is unlinked rather than followed.
// Errors are ignored and 0 keeps the walk going.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) ::rmdir(path);
  else ::unlink(path);
  return 0;
}

}  // namespace

// Works like mkdir -p. It tries path first and climbs to the parent only on ENOENT; parents are
// made with 0755 whatever mode asks for, and then path is tried again. An existing path counts as
// success only when stat sees a directory, and stat follows links, so a link to a directory counts
// too.
bool makeDirs(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  if (errno == EEXIST) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) return false;
  std::string parent = parentOf(path);
  // parentOf maps "/" and "." to themselves, so parent == path ends the recursion there instead of
  // looping.
  if (parent == path || !makeDirs(parent, 0755)) return false;
  return ::mkdir(path.c_str(), mode) == 0;
}

// The parent directories get makeDirs's default mode. write may take only part of the buffer, so
// it loops; EINTR is retried, and a zero or failing write ends the loop so the size check below
// turns false.
bool writeFile(const std::string& path, const std::string& content, mode_t mode) {
  if (!makeDirs(parentOf(path))) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The mode asked for holds whatever the umask says.
  bool ok = done == content.size() && ::fchmod(fd, mode) == 0;
  // The descriptor is closed even after a failed write, and a failing close also makes the result
  // false.
  return ::close(fd) == 0 && ok;
}

// linkText is stored as given and never resolved, so a dangling link can be made. symlink fails
// when anything, a dangling link too, already stands at path.
bool makeSymlink(const std::string& path, const std::string& linkText) {
  return makeDirs(parentOf(path)) && ::symlink(linkText.c_str(), path.c_str()) == 0;
}

// Reads in 16 KiB pieces until end of file, retrying EINTR. Any other read error ends the loop and
// returns the bytes read up to then.
std::string readFile(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Two walks: the first opens up directory permissions, the second removes bottom-up. FTW_PHYS
// stops links from being followed, and FTW_MOUNT keeps both walks on path's file system. 32 is the
// most descriptors nftw keeps open at once. An empty path or "/" is refused outright.
void removeTree(const std::string& path) {
  if (path.empty() || path == "/") return;
  ::nftw(path.c_str(), openUp, 32, FTW_PHYS | FTW_MOUNT);
  ::nftw(path.c_str(), removeEntry, 32, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

// mkdtemp replaces the six X's in place and makes the directory with mode 0700. On failure the
// process aborts, so a TempRoot never exists without a root.
TempRoot::TempRoot() {
  char pattern[] = "/tmp/orvtestXXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = pattern;
}

TempRoot::~TempRoot() { removeTree(root); }

// Joins with exactly one slash when relative starts with none or one: "a" and "/a" both give root
// + "/a". An empty relative gives the root itself.
std::string TempRoot::at(const std::string& relative) const {
  if (relative.empty()) return root;
  return relative[0] == '/' ? root + relative : root + "/" + relative;
}

// Each member helper resolves its path through at() and hands it to the free function of the same
// task.
bool TempRoot::writeFile(const std::string& relative, const std::string& content, mode_t mode) const {
  return testsupport::writeFile(at(relative), content, mode);
}
bool TempRoot::makeDir(const std::string& relative, mode_t mode) const {
  return testsupport::makeDirs(at(relative), mode);
}
bool TempRoot::makeSymlink(const std::string& relative, const std::string& linkText) const {
  return testsupport::makeSymlink(at(relative), linkText);
}
std::string TempRoot::readFile(const std::string& relative) const { return testsupport::readFile(at(relative)); }
bool TempRoot::exists(const std::string& relative) const { return pathExists(at(relative)); }

}  // namespace testsupport
