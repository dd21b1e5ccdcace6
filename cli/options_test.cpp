// Parsing the command line: which mode an argument list chooses, where parsing stops, and
// the options that reach the mode.
#include "cli/options.h"

#include <gtest/gtest.h>

#include "engine/admission.h"

namespace {

// Each row gives an argument list and the mode, quiet flag and root that parseOptions must return.
// The rows show that the first mode option decides, so "--show" then "--cleanup" lists and the
// reverse cleans up. "-" ends parsing, so nothing after it is read. An unknown option gives usage
// only when it is met first: "--commit" before "--bogus" still commits. "-b", "--force",
// "--noupgrade" and "-i" are accepted without changing the mode.
TEST(ParseOptionsTest, ChoosesOneModeAndStopsWhereTheOptionsSay) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    bool quiet;
    // "-r" always takes the next argument as its value, even one like "--show". A later "-r"
    // replaces the root, and a trailing "-r" with no value gives usage while the earlier root
    // stays.
    std::string root;
  } cases[] = {
      {{}, RunMode::upgrade, false, ""},
      {{"-b", "--force", "--noupgrade", "-i"}, RunMode::upgrade, false, ""},
      {{"--show", "--cleanup"}, RunMode::listing, false, ""},
      {{"--cleanup", "--show"}, RunMode::cleanup, false, ""},
      {{"--show", "-"}, RunMode::listing, false, ""},
      {{"-", "-q"}, RunMode::standardInput, false, ""},  // parsing ended at "-"
      {{"-q", "-"}, RunMode::standardInput, true, ""},
      {{"-q", "-r", "/a", "--commit", "--bogus"}, RunMode::commitSaved, true, "/a"},
      {{"--cancel", "--show"}, RunMode::cancelSaved, false, ""},
      {{"--bogus", "--commit"}, RunMode::usage, false, ""},
      {{"-r", "/a", "-r"}, RunMode::usage, false, "/a"},  // "-r" without a value
      {{"-r", "--show"}, RunMode::upgrade, false, "--show"},  // a value that looks like an option
      {{"-r", "/a", "-r", "/b", "--show"}, RunMode::listing, false, "/b"},
      {{"-q", "--help", "--show"}, RunMode::help, true, ""},
      {{"--version", "--bogus"}, RunMode::version, false, ""},
      {{"-", "--version"}, RunMode::standardInput, false, ""},
      {{"-h"}, RunMode::usage, false, ""},  // only the long forms are options
  };
  for (const Case& c : cases) {
    // The printed argument list tells a failing row apart from the others in the table.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options options = parseOptions(c.args);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.root, c.root);
  }
}

// "-down" adds admitOlder and "--safe" clears commitAtOnce. The third "--reinstall" comes after
// "-", where parsing has ended, so it is not counted.
TEST(ParseOptionsTest, AcceptMaskSafeAndResumeNoticesGatherUntilParsingEnds) {
  Options options = parseOptions({"--reinstall", "-down", "--safe", "--reinstall", "-", "--reinstall"});
  EXPECT_EQ(options.mode, RunMode::standardInput);
  EXPECT_EQ(options.acceptMask, uint32_t{admitOlder | admitSameVersion});
  EXPECT_FALSE(options.commitAtOnce);
  EXPECT_EQ(options.resumeNotices, 2);  // one per "--reinstall" met before "-"

  // "--bogus" ends parsing with usage, so "-down" after it is never read. The count stays 1,
  // admitOlder is absent, and commitAtOnce keeps true because no "--safe" came.
  options = parseOptions({"--reinstall", "--bogus", "-down"});
  EXPECT_EQ(options.mode, RunMode::usage);
  EXPECT_EQ(options.resumeNotices, 1);
  EXPECT_EQ(options.acceptMask, uint32_t{admitSameVersion});
  EXPECT_TRUE(options.commitAtOnce);
}

// The rules stay; an argument they make ineffective is named once on standard error.
TEST(ParseOptionsTest, IneffectiveArgumentsAreNamed) {
  // Each row lists the exact warning lines in order. "--bogus" after "--commit" is not named, and
  // "-q" and "-r" before "-" reach the standard-input mode, so they produce no warning.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"-q", "-r", "/a", "--commit", "--bogus"},
       {"installer: \"-q\" has no effect on \"--commit\", which acts on the real root at once",
        "installer: \"-r\" has no effect on \"--commit\", which acts on the real root at once"}},
      {{"-r", "/a", "--cancel"},
       {"installer: \"-r\" has no effect on \"--cancel\", which acts on the real root at once"}},
      {{"-", "-q", "--show"},
       {"installer: \"-q\" after \"-\" is ignored", "installer: \"--show\" after \"-\" is ignored"}},
      {{"--cleanup", "--show"}, {"installer: \"--show\" after \"--cleanup\" is ignored"}},
      {{"-q", "-r", "/a", "-"}, {}},
      {{"--commit"}, {}},
  };
  // Only the warnings are compared here; the modes for these lists are covered by the first test.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parseOptions(c.args).warnings, c.warnings);
  }
}

}  // namespace
