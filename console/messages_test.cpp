/*
 * Checks what the console writes to its sink. The progress line is drawn between escapes that hide
 * and show the cursor, wiped and redrawn around a warning, and removed for good by an error or
 * info. Also covered: the 255-character cut, quiet mode, flushing, and the install bar's width and
 * fill.
 */
#include "console/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(MessagesTest, ProgressLineIsWipedAndRedrawnAroundAWarning) {
  platform::StringSink out;
  Console console(out);
  setProgressLine(console, "installing x");
  warning(console, "careful %d", 1);
  // A warning wipes a fixed 79 columns whatever the bar's length: "installing x" is only 12
  // characters and still gets 79 spaces.
  std::string wipe = "\r" + std::string(79, ' ') + "\r";
  EXPECT_EQ(out.text, "\x1b[?25l\rinstalling x\r\x1b[?25h" + wipe + "WARNING: careful 1\ninstalling x");
  EXPECT_EQ(console.messages, std::vector<std::string>{"WARNING: careful 1"});
  EXPECT_EQ(console.progressLine, "installing x");
}

TEST(MessagesTest, ErrorAndInfoRemoveTheProgressLineForGood) {
  platform::StringSink out;
  Console console(out);
  setProgressLine(console, "abcdef");
  error(console, "bad");
  // An error wipes only as many columns as the bar has, six spaces for "abcdef", and draws no bar
  // after its line.
  EXPECT_EQ(out.text, "\x1b[?25l\rabcdef\r\x1b[?25h\x1b[?25l\r      \r\x1b[?25hERROR: bad\n");
  EXPECT_EQ(console.progressLine, "");
}

TEST(MessagesTest, FormattedTextIsCutTo255CharactersButThePrefixIsNot) {
  platform::StringSink out;
  Console console(out);
  std::string longText(300, 'x');
  error(console, "%s", longText.c_str());
  ASSERT_EQ(console.messages.size(), 1u);
  // "ERROR: " is added outside the cut, so the stored message is 7 + 255 = 262 characters.
  EXPECT_EQ(console.messages[0], "ERROR: " + std::string(255, 'x'));
  EXPECT_EQ(out.text, console.messages[0] + "\n");
}

TEST(MessagesTest, QuietPrintsAndCollectsNothing) {
  platform::StringSink out;
  // The second argument makes the console quiet, and then even the progress line is not kept.
  Console console(out, true);
  setProgressLine(console, "x");
  info(console, "hello");
  warning(console, "w");
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(console.messages.empty());
  EXPECT_EQ(console.progressLine, "");
}

TEST(MessagesTest, SameProgressTextIsPrintedOnceAndShorterTextIsPadded) {
  platform::StringSink out;
  Console console(out);
  setProgressLine(console, "long line");
  setProgressLine(console, "long line");
  setProgressLine(console, "short");
  // The repeated text writes nothing. "short" is padded with four spaces to the nine columns of
  // "long line", so no old characters remain on screen.
  EXPECT_EQ(out.text, "\x1b[?25l\rlong line\r\x1b[?25h\x1b[?25l\rshort    \r\x1b[?25h");
}

// The terminal must see the wipe before the message and the message before the redrawn bar.
TEST(MessagesTest, EachStepOfTheProgressLineReachesTheTerminalAtOnce) {
  struct FlushMarkingSink : platform::OutputSink {
    void write(std::string_view more) override { text.append(more); }
    // Each flush leaves a marker in the text, so the expected string shows where every flush
    // falls.
    void flush() override { text += "<flush>"; }
    std::string text;
  } out;
  Console console(out);
  setProgressLine(console, "bar");
  warning(console, "w");
  info(console, "i");
  std::string wipe = "\r" + std::string(79, ' ') + "\r";
  EXPECT_EQ(out.text, "\x1b[?25l\rbar\r\x1b[?25h<flush>" + wipe + "<flush>WARNING: w\n<flush>bar<flush>"
                      "\x1b[?25l\r   \r\x1b[?25h<flush>i\n<flush>");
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
  // The disabled mark comes before the name, after two spaces.
  EXPECT_EQ(installProgressLine(r, 0, 1).rfind("installing  (disabled) ppp-7.1 [", 0), 0u);
  r.bundle.name = "system";  // a member shows its bundle and no disabled mark
  EXPECT_EQ(installProgressLine(r, 0, 1).rfind("installing system [", 0), 0u);
  PackageRecord longName(std::string(90, 'n'));
  // The 90-character name is longer than the whole line, yet the line still ends with its closing
  // bracket.
  EXPECT_EQ(installProgressLine(longName, 1, 2).back(), ']');
}

}  // namespace
