/*
 * Checks the text helpers of platform/text.h on fixed inputs: hex output and parsing, the escaped
 * and quoted forms of arbitrary bytes, and the escaping of control bytes alone.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextTest, HexRoundTripsAndRefusesWhatIsNotHex) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexText(bytes, sizeof bytes), "000fa5ff");
  std::vector<uint8_t> parsed;
  ASSERT_TRUE(parseHex("000FA5ff", parsed));
  EXPECT_EQ(parsed, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  // An odd digit count, a non-hex digit or a leading space each makes parseHex fail.
  for (const char* bad : {"abc", "0g", "zz", " 00"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseHex(bad, parsed));
  }
  EXPECT_TRUE(parseHex("", parsed));
  EXPECT_TRUE(parsed.empty());
}

TEST(TextTest, EscapesKeepEveryByteOnOneLine) {
  struct Case {
    std::string_view bytes;
    const char* escaped;
    const char* quoted;
  } cases[] = {
      {"plain text", "plain text", "\"plain text\""},
      {"a\\b\"c", "a\\\\b\"c", "\"a\\\\b\\\"c\""},
      {std::string_view("\n\r\0\x7f\x80\xff", 6), "\\n\\x0d\\x00\\x7f\\x80\\xff",
       "\"\\n\\x0d\\x00\\x7f\\x80\\xff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    // Only newline gets a letter escape; carriage return, NUL and bytes from 0x7f up become \xNN,
    // and a double quote is escaped only inside quoteBytes' quotes.
    EXPECT_EQ(escapeBytes(c.bytes), c.escaped);
    EXPECT_EQ(quoteBytes(c.bytes), c.quoted);
  }
}

// Names in messages: only what could steer a terminal or break a line is escaped.
TEST(TextTest, ControlBytesAreEscapedAndNothingElse) {
  // Tab, ESC and DEL become \xNN while the backslash and bytes above 0x7f pass through unchanged.
  EXPECT_EQ(escapeControlBytes(std::string_view("bin/a\tb\x1b[2J\x7f\\caf\xc3\xa9 x", 20)),
            "bin/a\\x09b\\x1b[2J\\x7f\\caf\xc3\xa9 x");
}

}  // namespace
}  // namespace platform
