#include "console/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(MessagesTest, ProgressLineIsWipedAndRedrawnAroundAWarning) {
  InstallerState state;
  testing::internal::CaptureStdout();
  setProgressLine(state, "installing x");
  warning(state, "careful %d", 1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string wipe = "\r" + std::string(79, ' ') + "\r";
  EXPECT_EQ(out, "\x1b[?25l\rinstalling x\r\x1b[?25h" + wipe + "WARNING: careful 1\ninstalling x");
  EXPECT_EQ(state.messages, std::vector<std::string>{"WARNING: careful 1"});
  EXPECT_EQ(state.progressLine, "installing x");
}

TEST(MessagesTest, ErrorAndInfoRemoveTheProgressLineForGood) {
  InstallerState state;
  testing::internal::CaptureStdout();
  setProgressLine(state, "abcdef");
  error(state, "bad");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\x1b[?25l\rabcdef\r\x1b[?25h\x1b[?25l\r      \r\x1b[?25hERROR: bad\n");
  EXPECT_EQ(state.progressLine, "");
}

TEST(MessagesTest, FormattedTextIsCutTo255CharactersButThePrefixIsNot) {
  InstallerState state;
  std::string longText(300, 'x');
  testing::internal::CaptureStdout();
  error(state, "%s", longText.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(state.messages[0], "ERROR: " + std::string(255, 'x'));
}

TEST(MessagesTest, QuietPrintsAndCollectsNothing) {
  InstallerState state;
  state.quiet = true;
  testing::internal::CaptureStdout();
  setProgressLine(state, "x");
  info(state, "hello");
  warning(state, "w");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(state.messages.empty());
  EXPECT_EQ(state.progressLine, "");
}

TEST(MessagesTest, SameProgressTextIsPrintedOnceAndShorterTextIsPadded) {
  InstallerState state;
  testing::internal::CaptureStdout();
  setProgressLine(state, "long line");
  setProgressLine(state, "long line");
  setProgressLine(state, "short");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\x1b[?25l\rlong line\r\x1b[?25h\x1b[?25l\rshort    \r\x1b[?25h");
}

TEST(InstallProgressTest, BarIs77CharactersAndStaysWithinBounds) {
  PackageRecord r("ppp");
  r.version = (7u << 24) | (1u << 16) | ('f' << 8);
  struct Case {
    uint32_t position, total;
    size_t hashes;
  } cases[] = {{0, 100, 0}, {50, 100, 28}, {100, 100, 56}, {200, 100, 56}, {5, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 56}};
  for (const Case& c : cases) {
    std::string line = installProgressLine(r, c.position, c.total);
    EXPECT_EQ(line.size(), 77u);
    EXPECT_EQ(line.rfind("installing ppp-7.1 [", 0), 0u);
    EXPECT_EQ(std::count(line.begin(), line.end(), '#'), static_cast<long>(c.hashes)) << c.position << "/" << c.total;
  }
  r.disabled = true;
  EXPECT_EQ(installProgressLine(r, 0, 1).rfind("installing  (disabled) ppp-7.1 [", 0), 0u);
  r.bundle.name = "system";  // a member shows its bundle and no disabled mark
  EXPECT_EQ(installProgressLine(r, 0, 1).rfind("installing system [", 0), 0u);
  PackageRecord longName(std::string(90, 'n'));
  EXPECT_EQ(installProgressLine(longName, 1, 2).back(), ']');
}

}  // namespace
