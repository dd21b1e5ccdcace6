// The post-log on flash: the reservation before an upgrade, the rewrite or append at the end.
#include "console/postLog.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "console/messages.h"
#include "platform/fileSystem.h"
#include "tests/support/tempRoot.h"

namespace {

const std::string zeros(4096, '\0');

class PostLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.makeDir("flash")); }

  testsupport::TempRoot root;
  platform::RealFileSystem rooted{root.path()};
  platform::ScopedFileSystem scope{rooted};
  platform::StringSink out;
  Console console{out};
};

// The old complete lines stay, in the file and in the messages, followed by the reservation.
TEST_F(PostLogTest, ReservationKeepsCompleteLinesThenZeros) {
  struct Case {
    const char* name;
    bool exists;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"no log", false, "", {}},
      {"empty log", true, "", {}},
      {"complete lines", true, "one\ntwo\n", {"one", "two"}},
      {"torn last line", true, "one\ntw", {"one"}},
      {"earlier reservation", true, "one\n" + zeros, {"one"}},
      {"append after a cut reservation", true, "one\n" + zeros + "two\n", {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.writeFile("flash/postlog", c.content));
    if (!c.exists) ::unlink(root.at("flash/postlog").c_str());
    Console fresh(out, true);  // quiet: old lines are kept all the same
    preloadPostLog(fresh);
    EXPECT_EQ(fresh.messages, c.lines);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(root.readFile("flash/postlog"), expected + zeros);
  }
}

TEST_F(PostLogTest, ReservedLogIsRewrittenWithOldAndNewLines) {
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\n" + zeros));
  preloadPostLog(console);
  info(console, "installed %s", "pkg-7.1");
  writePostLog(console);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ninstalled pkg-7.1\n");

  // Nothing new to say: the reservation still ends in the old lines alone.
  Console quiet(out, true);
  preloadPostLog(quiet);
  writePostLog(quiet);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ninstalled pkg-7.1\n");
}

TEST_F(PostLogTest, WithoutReservationMessagesAreAppended) {
  error(console, "first");
  writePostLog(console);
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\n");
  writePostLog(console);
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\nERROR: first\n");

  // Zeros left by a reservation whose run was cut short do not stay between the lines.
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\n" + zeros));
  writePostLog(console);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\nERROR: first\n");
}

TEST_F(PostLogTest, QuietOrSilentRunLeavesTheLogUntouched) {
  console.quiet = true;
  info(console, "hidden");
  warning(console, "hidden");
  writePostLog(console);
  EXPECT_FALSE(root.exists("flash/postlog"));
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\ntorn", 0600));
  writePostLog(console);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ntorn");
}

// Counts the descriptor calls of the post-log writer on a real root, and can fail its writes.
class CallLog : public platform::RealFileSystem {
 public:
  using platform::RealFileSystem::RealFileSystem;
  void sync() override { calls.push_back("sync"); }  // the whole machine's sync is not the test's to call
  ssize_t write(int fd, const void* data, size_t size) override {
    calls.push_back("write");
    if (failWrites) {
      errno = ENOSPC;
      return -1;
    }
    return platform::RealFileSystem::write(fd, data, size);
  }
  int ftruncate(int fd, off_t length) override {
    calls.push_back("ftruncate");
    return platform::RealFileSystem::ftruncate(fd, length);
  }
  int fsync(int fd) override {
    calls.push_back("fsync");
    return platform::RealFileSystem::fsync(fd);
  }

  std::vector<std::string> calls;
  bool failWrites = false;
};

// Every file call goes through the seam; the lines are on the disk (fsync) before the run
// ends, and a log that cannot be written is given up without a word.
TEST_F(PostLogTest, WritesAreDurableAndFailuresSilent) {
  CallLog log(root.path());
  platform::ScopedFileSystem logged(log);
  error(console, "first");
  writePostLog(console);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"sync", "write", "fsync"}));

  log.calls.clear();
  preloadPostLog(console);
  writePostLog(console);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"write", "ftruncate", "sync", "write", "ftruncate", "fsync"}));
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\nERROR: first\n");

  log.calls.clear();
  log.failWrites = true;
  std::string shown = out.text;
  writePostLog(console);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"sync", "write"}));
  EXPECT_EQ(out.text, shown);
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\nERROR: first\n");
}

}  // namespace
