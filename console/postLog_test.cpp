// The post-log on flash: the reservation before an upgrade, the rewrite or append at the end.
#include "console/postLog.h"

#include <gtest/gtest.h>

#include "console/messages.h"
#include "platform/fileSystem.h"
#include "tests/support/tempRoot.h"

namespace {

const std::string zeros(4096, '\0');

class PostLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetPostLogReservation();
    ASSERT_TRUE(root.makeDir("flash"));
  }
  void TearDown() override { forgetPostLogReservation(); }

  testsupport::TempRoot root;
  platform::RealFileSystem rooted{root.path()};
  platform::ScopedFileSystem scope{rooted};
  InstallerState state;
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
    InstallerState fresh;
    fresh.quiet = true;  // old lines are kept all the same
    preloadPostLog(fresh);
    EXPECT_EQ(fresh.messages, c.lines);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(root.readFile("flash/postlog"), expected + zeros);
  }
}

TEST_F(PostLogTest, ReservedLogIsRewrittenWithOldAndNewLines) {
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\n" + zeros));
  preloadPostLog(state);
  testing::internal::CaptureStdout();
  info(state, "installed %s", "pkg-7.1");
  testing::internal::GetCapturedStdout();
  writePostLog(state);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ninstalled pkg-7.1\n");

  // Nothing new to say: the reservation still ends in the old lines alone.
  forgetPostLogReservation();
  InstallerState quiet;
  quiet.quiet = true;
  preloadPostLog(quiet);
  writePostLog(quiet);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ninstalled pkg-7.1\n");
}

TEST_F(PostLogTest, WithoutReservationMessagesAreAppended) {
  testing::internal::CaptureStdout();
  error(state, "first");
  testing::internal::GetCapturedStdout();
  writePostLog(state);
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\n");
  writePostLog(state);
  EXPECT_EQ(root.readFile("flash/postlog"), "ERROR: first\nERROR: first\n");

  // Zeros left by a reservation whose run was cut short do not stay between the lines.
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\n" + zeros));
  writePostLog(state);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\nERROR: first\n");
}

TEST_F(PostLogTest, QuietOrSilentRunLeavesTheLogUntouched) {
  state.quiet = true;
  info(state, "hidden");
  warning(state, "hidden");
  writePostLog(state);
  EXPECT_FALSE(root.exists("flash/postlog"));
  ASSERT_TRUE(root.writeFile("flash/postlog", "old\ntorn", 0600));
  writePostLog(state);
  EXPECT_EQ(root.readFile("flash/postlog"), "old\ntorn");
}

}  // namespace
