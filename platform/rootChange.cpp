// The root change, with a user namespace as the way in for users without the privilege.
#include "platform/rootChange.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fileSystem.h"
#include "platform/files.h"

namespace platform {
namespace {

// The process's own /proc files, before any root change: never through the rootable seam,
// which a test may have pointed elsewhere.
bool writeProcFile(const char* path, const std::string& text) {
  RealFileSystem direct;
  UniqueFd fd(direct, direct.open(path, O_WRONLY));
  if (!fd.isOpen()) return false;
  ssize_t n = direct.write(fd.get(), text.data(), text.size());
  return n == static_cast<ssize_t>(text.size()) && fd.close();
}

bool enterOwnUserNamespace() {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  // An unprivileged process may map only its own ids, and the group map only once
  // supplementary groups can no longer be changed.
  std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
  std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
  if (!writeProcFile("/proc/self/uid_map", uidMap)) return false;
  if (!writeProcFile("/proc/self/setgroups", "deny") && errno != ENOENT) return false;
  return writeProcFile("/proc/self/gid_map", gidMap);
}

}  // namespace

bool enterRoot(const std::string& root) {
  if (::chroot(root.c_str()) == 0) return true;
  if (errno != EPERM) return false;
  if (!enterOwnUserNamespace()) {
    errno = EPERM;
    return false;
  }
  return ::chroot(root.c_str()) == 0;
}

bool enterTopDirectory() { return ::chdir("/") == 0; }

}  // namespace platform
