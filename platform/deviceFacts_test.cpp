/*
 * Tests readDeviceFacts against environment variables and a marker file in a temporary root, and
 * isBoardWithoutInstaller against "board". A ScopedVariables object clears the four variables
 * before and after each facts test, so a value set in one test is not seen by the next. The
 * "/ram/SECURE" file written into the root reaches isSecure because RealFileSystem resolves the
 * marker's path under that root.
 */
#include "platform/deviceFacts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/tempRoot.h"

namespace platform {
namespace {

// The variables the facts are read from, restored when the test ends.
class ScopedVariables {
 public:
  ScopedVariables() {
    for (const char* name : names) ::unsetenv(name);
  }
  ~ScopedVariables() {
    for (const char* name : names) ::unsetenv(name);
  }

 private:
  // "board" is not listed here; the board test unsets it itself at its end.
  static constexpr const char* names[] = {"arch", "bootimage", "INSTALLER_HW_VARIANT", "INSTALLER_MIN_SYSTEM_VERSION"};
};

TEST(DeviceFactsTest, DefaultsWhenNothingIsSet) {
  ScopedVariables variables;
  testsupport::TempRoot root;
  RealFileSystem files(root.path());
  DeviceFacts facts = readDeviceFacts(files);
  EXPECT_EQ(facts.arch, "i386");
  EXPECT_FALSE(facts.hasBootImageVariable);
  EXPECT_FALSE(facts.isSecure);
  EXPECT_EQ(facts.hardwareVariant, 0);
  EXPECT_EQ(facts.minSystemVersion, 0u);
  // The entry's own two.
  EXPECT_FALSE(facts.isFlagged);
  EXPECT_FALSE(facts.requiresBundleSignature);
}

TEST(DeviceFactsTest, EachFactFromItsSource) {
  ScopedVariables variables;
  ::setenv("arch", "", 1);  // set but empty: an empty architecture, not the default
  ::setenv("bootimage", "", 1);
  ::setenv("INSTALLER_HW_VARIANT", "2", 1);
  ::setenv("INSTALLER_MIN_SYSTEM_VERSION", "0x07100000", 1);
  testsupport::TempRoot root;
  ASSERT_TRUE(root.writeFile("/ram/SECURE", ""));
  RealFileSystem files(root.path());
  DeviceFacts facts = readDeviceFacts(files);
  EXPECT_EQ(facts.arch, "");
  EXPECT_TRUE(facts.hasBootImageVariable);
  EXPECT_TRUE(facts.isSecure);
  EXPECT_EQ(facts.hardwareVariant, 2);
  // environmentNumber reads the 0x prefix as hex.
  EXPECT_EQ(facts.minSystemVersion, 0x07100000u);
}

TEST(DeviceFactsTest, OnlyTheEmulatedBoardRunsNoInstaller) {
  ::setenv("board", "qemu_p9", 1);
  EXPECT_TRUE(isBoardWithoutInstaller());
  ::setenv("board", "qemu_p9x", 1);
  // The match is exact, so a longer name that starts with "qemu_p9" does not count.
  EXPECT_FALSE(isBoardWithoutInstaller());
  ::unsetenv("board");
  EXPECT_FALSE(isBoardWithoutInstaller());
}

}  // namespace
}  // namespace platform
