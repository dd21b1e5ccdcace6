#include "platform/fileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/device.h"
#include "platform/files.h"

namespace platform {
namespace {

TEST(ParentDirTest, FollowsDirnameAfterTrailingSlashesAreRemoved) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/flash/var/pdb/foo/", "/flash/var/pdb"}, {"/flash/bin/tool", "/flash/bin"}, {"/a", "/"},
      {"/", "."},  // nothing is left once the slash is removed
      {"image", "."}, {"", "."}, {"//a//b//", "//a"}, {"a/b", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentDir(c.path), c.parent);
  }
}

TEST(RealFileSystemTest, ResolvesEveryPathUnderItsRoot) {
  char dir[] = "/tmp/fsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RealFileSystem rooted(std::string(dir) + "/");
  ScopedFileSystem scope(rooted);

  ASSERT_EQ(fs().mkdir("/ram", 0777), 0);
  std::string temp = "/ram/tmpXXXXXX";
  UniqueFd fd(fs().mkstemp(temp));
  ASSERT_TRUE(fd.isOpen());
  EXPECT_EQ(temp.rfind("/ram/tmp", 0), 0u);
  EXPECT_EQ(temp.size(), 14u);
  EXPECT_TRUE(exists(temp));
  EXPECT_EQ(access((std::string(dir) + temp).c_str(), F_OK), 0);
  EXPECT_TRUE(isDirectory("ram"));  // relative paths start at the root

  std::vector<std::string> names;
  ASSERT_TRUE(fs().listDirectory("/ram", names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ("/ram/" + names[0], temp);
  EXPECT_FALSE(fs().listDirectory("/missing", names));
  EXPECT_EQ(fs().syncFileSystem("/ram"), 0);
  EXPECT_EQ(fs().syncFileSystem("/missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  std::system((std::string("rm -rf ") + dir).c_str());
}

// A link planted below "/flash" (or "/ram", "/rw") carries no change out of it: every change
// through it fails with ENOTDIR and leaves the place it points to alone. Reads still follow
// links, a link as the first component is the system's own and is followed, and a write
// open does not follow a link in the last component.
void expectChangesConfined(bool withOpenat2) {
  char dir[] = "/tmp/fsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  ASSERT_EQ(::mkdir((base + "/root").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/realRw").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/root/flash").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/root/flash/bin").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((base + "/outside").c_str(), (base + "/root/flash/newdir").c_str()), 0);
  ASSERT_EQ(::symlink("../../outside", (base + "/root/flash/bin/rel").c_str()), 0);
  ASSERT_EQ(::symlink((base + "/outside/target").c_str(), (base + "/root/flash/bin/file").c_str()), 0);
  ASSERT_EQ(::symlink((base + "/realRw").c_str(), (base + "/root/rw").c_str()), 0);
  { UniqueFd seed(::open((base + "/outside/seed").c_str(), O_WRONLY | O_CREAT, 0644)); }
  RealFileSystem rooted(base + "/root", withOpenat2);

  struct Case {
    const char* name;
    std::function<int()> change;
  } cases[] = {
      {"create", [&] { return rooted.open("/flash/newdir/x", O_WRONLY | O_CREAT | O_TRUNC, 0644); }},
      {"write open", [&] { return rooted.open("/flash/newdir/seed", O_WRONLY); }},
      {"temporary file", [&] {
         std::string temp = "/flash/newdir/tmpXXXXXX";
         return rooted.mkstemp(temp);
       }},
      {"mkdir", [&] { return rooted.mkdir("/flash/newdir/d", 0755); }},
      {"mkdir below a relative link", [&] { return rooted.mkdir("/flash/bin/rel/d", 0755); }},
      {"rename into", [&] { return rooted.rename("/flash/bin", "/flash/newdir/bin"); }},
      {"rename out of", [&] { return rooted.rename("/flash/newdir/seed", "/flash/seed"); }},
      {"rename within", [&] { return rooted.rename("/flash/newdir/seed", "/flash/newdir/moved"); }},
      {"symlink", [&] { return rooted.symlink("/x", "/flash/newdir/l"); }},
      {"unlink", [&] { return rooted.unlink("/flash/newdir/seed"); }},
      {"rmdir", [&] { return rooted.rmdir("/flash/newdir/d"); }},
      {"chmod", [&] { return rooted.chmod("/flash/newdir/seed", 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    int result = c.change();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ENOTDIR);
  }
  std::vector<std::string> outside;
  ASSERT_TRUE(rooted.listDirectory("/flash/newdir", outside));  // reading follows the link
  EXPECT_EQ(outside, std::vector<std::string>{"seed"});
  struct stat st;
  EXPECT_EQ(::stat((base + "/outside/seed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A link at the file itself, deeper down or right in the place.
  ASSERT_EQ(::symlink((base + "/outside/target").c_str(), (base + "/root/flash/file").c_str()), 0);
  for (const char* link : {"/flash/bin/file", "/flash/file"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(rooted.open(link, O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_NE(::access((base + "/outside/target").c_str(), F_OK), 0);
    EXPECT_EQ(rooted.unlink(link), 0);  // the link itself may go
  }

  // The place itself may be a link, whatever lies below it.
  ASSERT_EQ(::mkdir((base + "/realRw/pckg").c_str(), 0755), 0);
  UniqueFd made(rooted, rooted.open("/rw/made", O_WRONLY | O_CREAT, 0644));
  EXPECT_TRUE(made.isOpen());
  EXPECT_EQ(::access((base + "/realRw/made").c_str(), F_OK), 0);
  UniqueFd deeper(rooted, rooted.open("/rw/pckg/made", O_WRONLY | O_CREAT, 0644));
  EXPECT_TRUE(deeper.isOpen());
  std::string temp = "/rw/pckg/tmpXXXXXX";
  UniqueFd staged(rooted, rooted.mkstemp(temp));
  ASSERT_TRUE(staged.isOpen());
  EXPECT_EQ(rooted.rename(temp, "/rw/moved"), 0);
  EXPECT_EQ(::access((base + "/realRw/moved").c_str(), F_OK), 0);
  EXPECT_EQ(::access((base + "/realRw/pckg/made").c_str(), F_OK), 0);
  EXPECT_EQ(rooted.mkdir("/flash/bin/../../etc", 0755), -1);
  EXPECT_EQ(errno, EPERM);
  std::system(("rm -rf " + base).c_str());
}

TEST(RealFileSystemTest, ChangesNeverPassALinkBelowTheConfinedPlaces) {
  for (bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "one component at a time");
    expectChangesConfined(withOpenat2);
  }
}

// Each change lands in the directory that is at its path when it is made, whoever moved or
// replaced the one there before (another hand, or this file system itself).
TEST(RealFileSystemTest, ChangesFollowDirectoriesMovedOrReplacedMeanwhile) {
  char dir[] = "/tmp/fsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  RealFileSystem rooted(base);
  auto create = [&](const std::string& path) { return UniqueFd(rooted, rooted.open(path, O_WRONLY | O_CREAT, 0644)).isOpen(); };
  auto there = [&](const std::string& path) { return ::access((base + path).c_str(), F_OK) == 0; };
  ASSERT_EQ(rooted.mkdir("/flash", 0755), 0);
  ASSERT_EQ(rooted.mkdir("/flash/a", 0755), 0);
  ASSERT_TRUE(create("/flash/a/one"));

  ASSERT_EQ(rooted.rename("/flash/a", "/flash/moved"), 0);
  ASSERT_EQ(rooted.mkdir("/flash/a", 0755), 0);
  ASSERT_TRUE(create("/flash/a/two"));
  EXPECT_TRUE(there("/flash/a/two"));
  EXPECT_FALSE(there("/flash/moved/two"));

  // Another hand moves the directory away and makes a new one: the old one still exists.
  ASSERT_EQ(::rename((base + "/flash/a").c_str(), (base + "/flash/other").c_str()), 0);
  ASSERT_EQ(::mkdir((base + "/flash/a").c_str(), 0755), 0);
  ASSERT_TRUE(create("/flash/a/three"));
  std::string temp = "/flash/a/tmpXXXXXX";
  UniqueFd staged(rooted, rooted.mkstemp(temp));
  ASSERT_TRUE(staged.isOpen());
  EXPECT_EQ(rooted.rename(temp, "/flash/a/four"), 0);
  EXPECT_TRUE(there("/flash/a/three"));
  EXPECT_TRUE(there("/flash/a/four"));
  EXPECT_FALSE(there("/flash/other/three"));
  EXPECT_FALSE(there("/flash/other/four"));
  EXPECT_EQ(rooted.unlink("/flash/a/two"), -1);
  EXPECT_TRUE(there("/flash/other/two"));

  // Another hand removes it and makes it again.
  ASSERT_EQ(std::system(("rm -rf " + base + "/flash/a && mkdir " + base + "/flash/a").c_str()), 0);
  ASSERT_TRUE(create("/flash/a/five"));
  EXPECT_TRUE(there("/flash/a/five"));
  std::system(("rm -rf " + base).c_str());
}

// A 32-bit build (the device's) must still see files past 2 GiB: a package in the download
// directory may be that large, and stat, open and seeking must not fail with EOVERFLOW.
TEST(RealFileSystemTest, FilesLargerThanFourGibibytesCanBeSizedOpenedAndSeeked) {
  char dir[] = "/tmp/fsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RealFileSystem rooted(std::string(dir) + "/");
  ScopedFileSystem scope(rooted);
  const off_t size = (off_t{5} << 30) + 3;
  {
    UniqueFd fd(fs().open("/big.npk", O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(fd.isOpen());
    if (::ftruncate(fd.get(), size) != 0) GTEST_SKIP() << "no sparse file of 5 GiB here";
  }
  struct stat st;
  ASSERT_EQ(fs().stat("/big.npk", st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, size);
  UniqueFd fd(fs().open("/big.npk", O_RDONLY));
  ASSERT_TRUE(fd.isOpen()) << std::strerror(errno);
  EXPECT_EQ(::lseek(fd.get(), size - 1, SEEK_SET), size - 1);
  char last = 1;
  EXPECT_EQ(::read(fd.get(), &last, 1), 1);
  EXPECT_EQ(last, 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(OutFileTest, RemembersTheFirstFailureAndReportsItFromClose) {
  OutFile never;
  EXPECT_FALSE(never.write("x", 1));
  EXPECT_FALSE(never.close());

  OutFile full(UniqueFd(::open("/dev/full", O_WRONLY)));
  ASSERT_TRUE(full.isOpen());
  std::string big(200000, 'x');  // larger than the buffer, so the write reaches the device
  EXPECT_FALSE(full.write(big));
  EXPECT_FALSE(full.write("y", 1));
  EXPECT_FALSE(full.close());
  EXPECT_EQ(errno, ENOSPC);
}

// Writes below the buffer size are gathered, larger ones go straight through: either way the
// file holds every byte in the order written.
TEST(OutFileTest, SmallAndLargeWritesKeepTheirOrder) {
  char path[] = "/tmp/outfileXXXXXX";
  UniqueFd fd(::mkstemp(path));
  ASSERT_TRUE(fd.isOpen());
  std::string expected;
  {
    OutFile out(std::move(fd));
    for (size_t size : {1, 20000, 3, 70000, 16384, 5, 65536, 7}) {
      std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(out.write(piece));
      expected += piece;
    }
    ASSERT_TRUE(out.close());
  }
  std::string text;
  RealFileSystem plain;
  ScopedFileSystem scope(plain);
  ASSERT_TRUE(readSmallFile(path, text));
  EXPECT_EQ(text, expected);
  ::unlink(path);
}

TEST(DeviceTest, HostAnswersComeFromTheEnvironment) {
  setenv("INSTALLER_HW_VARIANT", "3", 1);
  setenv("INSTALLER_MIN_SYSTEM_VERSION", "0x07100000", 1);
  setenv("INSTALLER_FLAGGED_STATE", "0", 1);
  EXPECT_EQ(hardwareVariant(), 3);
  EXPECT_EQ(minSystemVersion(), 0x07100000u);
  EXPECT_EQ(loadModeRecordFlag(), 0);
  setenv("INSTALLER_HW_VARIANT", "5", 1);
  setenv("INSTALLER_MIN_SYSTEM_VERSION", "117440512", 1);
  setenv("INSTALLER_FLAGGED_STATE", "2", 1);
  EXPECT_EQ(hardwareVariant(), 0);
  EXPECT_EQ(minSystemVersion(), 117440512u);
  EXPECT_EQ(loadModeRecordFlag(), 1);
  unsetenv("INSTALLER_HW_VARIANT");
  unsetenv("INSTALLER_MIN_SYSTEM_VERSION");
  unsetenv("INSTALLER_FLAGGED_STATE");
  EXPECT_EQ(hardwareVariant(), 0);
  EXPECT_EQ(minSystemVersion(), 0u);
}

}  // namespace
}  // namespace platform
