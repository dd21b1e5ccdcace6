#include "platform/rootChange.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "tests/support/tempRoot.h"

namespace platform {
namespace {

const uid_t nobody = 65534;

// Runs body in a child process (a root change cannot be undone) and returns its exit status.
int inChild(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Dropping ids makes the process undumpable, which a user's own programs are not (their /proc
// files would stay root's); an exec would set it back, here it is done by hand.
bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 &&
         ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Exit codes of the child: 0 entered and sees the marker, 1 entered but wrong root or user,
// 2 refused with EPERM, 3 refused with ENOENT, 4 refused otherwise, 5 could not drop privileges.
int enterAs(bool asNobody, const std::string& root) {
  return inChild([&] {
    if (asNobody && !becomeNobody()) return 5;
    uid_t before = ::getuid();
    if (!enterRoot(root)) return errno == EPERM ? 2 : errno == ENOENT ? 3 : 4;
    struct stat st;
    return ::stat("/marker", &st) == 0 && ::getuid() == before ? 0 : 1;
  });
}

bool unprivilegedNamespacesWork() {
  return inChild([] { return becomeNobody() && ::unshare(CLONE_NEWUSER) == 0 ? 0 : 1; }) == 0;
}

TEST(RootChangeTest, EntersTheRootOrFailsWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start privileged to test both ways in";
  testsupport::TempRoot root;
  ASSERT_TRUE(root.writeFile("marker", ""));
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);

  EXPECT_EQ(enterAs(false, root.path()), 0);
  EXPECT_EQ(enterAs(false, root.at("missing")), 3);

  // Without the privilege: through a user namespace where the system allows one, else EPERM.
  bool namespaces = unprivilegedNamespacesWork();
  EXPECT_EQ(enterAs(true, root.path()), namespaces ? 0 : 2);
  // The kernel looks the path up before it checks the privilege.
  EXPECT_EQ(enterAs(true, root.at("missing")), 3);
}

}  // namespace
}  // namespace platform
