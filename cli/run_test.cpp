// The run as a function: whatever it prints reaches the sinks it is given, on the stream it
// belongs to, and nothing reaches the process's own standard output or error.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/tempRoot.h"

namespace {

using testsupport::TempRoot;

// With no package installed, the whole "--show" output is this header and its dashes.
const std::string listingHeader =
    "Name                Version       Built               Note                                    \n" +
    std::string(94, '-') + "\n";

// Each case runs the installer in process on a fresh temporary root and compares the exit status
// and both sinks. The process's own streams are captured to prove that nothing bypassed the sinks.
TEST(RunInstallerTest, EveryLineGoesToItsSinkAndNoneToTheProcesssStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const TempRoot&)> prepare;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"usage", {"--bogus"}, [](const TempRoot&) {}, 0, "usage: installer [-q] [-r <root>] [-]\n", ""},
      {"the listing, which -q does not silence", {"-q", "--show"}, [](const TempRoot&) {}, 0, listingHeader, ""},
      {"an image file that cannot be opened: a fixed line, which -q does not silence",
       {"-q", "-"},
       [](const TempRoot& root) { ASSERT_TRUE(root.makeDir("flash/var/pdb/image")); },
       255, "ERROR: could not open image\n", ""},
      {"a saved move whose source is gone: the commit's system error",
       {"--commit"},
       [](const TempRoot& root) { ASSERT_TRUE(root.writeFile("ram/MANIFEST", "M /flash/a /ram/tmpGone00\n")); },
       0, "finishing install... \b \n", "rename: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // These directories exist before prepare runs, so a case can add entries inside them.
    ASSERT_TRUE(root.makeDir("flash/var/pdb"));
    ASSERT_TRUE(root.makeDir("ram"));
    c.prepare(root);
    platform::RealFileSystem files(root.path());
    platform::StringSink out, err;
    // Capture starts before the run, so any direct write to the process streams shows up in
    // processOut or processErr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Default device facts are enough here: no case depends on the device.
    const int status = runInstaller(parseOptions(c.args), platform::DeviceFacts{}, files, platform::Sinks{out, err});
    const std::string processOut = testing::internal::GetCapturedStdout();
    const std::string processErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
    EXPECT_EQ(processOut, "");
    EXPECT_EQ(processErr, "");
    // Neither line is a message: no post-log keeps it.
    EXPECT_FALSE(root.exists("flash/postlog"));
  }
}

}  // namespace
