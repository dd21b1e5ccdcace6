/*
 * Checks the exact text of packageListing. An empty list gives only the header. Rows show the
 * disabled and bundle marks, UTC build times and long fields that are never cut. Rows are one
 * character wider than the header. Each test builds its own list through add, which appends a
 * record with a version and build time and returns it so the caller can set more fields.
 */
#include "console/listing.h"

#include <gtest/gtest.h>

namespace {

const std::string header =
    "Name                Version       Built               Note                                    \n" +
    std::string(94, '-') + "\n";

// The returned reference is to the owned record, not to the vector slot, so later push_backs do
// not invalidate it.
PackageRecord& add(InstalledPackages& installed, const std::string& name, PackedVersion version, uint32_t buildTime) {
  installed.push_back(std::make_unique<PackageRecord>(name));
  PackageRecord& r = *installed.back();
  r.version = version;
  r.buildTime = buildTime;
  return r;
}

TEST(ListingTest, EmptyListHasHeaderAndDashesOnly) {
  InstalledPackages installed;
  EXPECT_EQ(packageListing(installed), header);
  // The first newline at index 94 shows the header's text line is 94 characters long.
  EXPECT_EQ(header.find('\n'), 94u);
}

TEST(ListingTest, RowsAreLeftJustifiedWithMarksAndUtcTimes) {
  InstalledPackages installed;
  add(installed, "routing", 0x07106603, 0).note = "dynamic routing";
  PackageRecord& member = add(installed, "wireless", 0x07116202, 1700000000);
  member.disabled = true;
  member.bundle.name = "suite";
  add(installed, "bundled", 0x07100000 | 'f' << 8, 86399).bundle.name = "suite";
  // 951782400 is shown as Feb/29/2000, a leap day.
  add(installed, "off", 0x01000000 | 'f' << 8, 951782400).disabled = true;
  add(installed, "a-very-long-package-name", 0x07106601, 0).note = std::string(50, 'n');

  std::string blankNote(40, ' ');
  EXPECT_EQ(packageListing(installed),
            header +
                "routing             7.16.3        Jan/01/1970 00:00:00 dynamic routing                         \n"
                "wireless         XB 7.17beta2     Nov/14/2023 22:13:20 " + blankNote + "\n"
                "bundled           B 7.16          Jan/01/1970 23:59:59 " + blankNote + "\n"
                "off              X  1.0           Feb/29/2000 00:00:00 " + blankNote + "\n"
                "a-very-long-package-name    7.16.1        Jan/01/1970 00:00:00 " + std::string(50, 'n') + "\n");
}

TEST(ListingTest, RowsAreOneColumnWiderThanTheHeader) {
  InstalledPackages installed;
  add(installed, "x", 0, 0);
  std::string table = packageListing(installed);
  // A row is 16+4+13+1+20+1+40 = 95 characters plus its newline.
  EXPECT_EQ(table.size(), header.size() + 96);
}

}  // namespace
