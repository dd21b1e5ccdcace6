// "--show" on a database under a test root: the table of installed packages, as loaded from
// metadata files and stored images, on standard output with exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"

namespace {

using testsupport::RunResult;
using testsupport::TempRoot;

// The column widths are 20, 14, 20 and 40, so the dash rule under the titles is 94 characters
// wide.
const std::string header =
    "Name                Version       Built               Note                                    \n" +
    std::string(94, '-') + "\n";
// The Note column when a package has no note: 40 spaces, so every row keeps its full width.
const std::string blankNote(40, ' ');

// Any extra options, such as "-q", go after the root and before "--show".
RunResult show(const TempRoot& root, std::vector<std::string> extra = {}) {
  testsupport::RunOptions options;
  options.args = {"-r", root.path()};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.args.push_back("--show");
  return testsupport::runInstaller(options);
}

// The rows after the header, sorted: their order is the directory listing's.
std::vector<std::string> sortedRows(const std::string& out) {
  std::vector<std::string> rows;
  // Rows start right after the header text. The caller has already checked that the output begins
  // with it. Each row is cut at its newline.
  for (size_t start = header.size(); start < out.size();) {
    size_t end = out.find('\n', start);
    rows.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(ShowTest, ListsMetadataAndImagePackagesWithTheirMarks) {
  TempRoot root;
  // This name is longer than its 20-character column, so it pushes the rest of its row to the
  // right.
  ASSERT_TRUE(root.writeFile("flash/var/pdb/an-extremely-long-name/version", std::to_string(0x07106603) + " 1700000000\n"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/plain/version", std::to_string(0x07106600) + " 0\n"));
  ASSERT_TRUE(root.writeFile("flash/var/pdb/suite/image",
                             testsupport::TestBundle()
                                 .name("suite")
                                 .member(testsupport::TestPackage().name("wireless").version(0x07116202).note("radios"))
                                 .bytes()));
  // Only the member package gets a "disabled" file. Its row is expected to carry marks before the
  // version; the other rows have none.
  ASSERT_TRUE(root.writeFile("flash/var/pdb/wireless/disabled", "user\n"));

  RunResult result = show(root);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.out.compare(0, header.size(), header), 0) << result.out;
  EXPECT_EQ(sortedRows(result.out),
            (std::vector<std::string>{
                "an-extremely-long-name    7.16.3        Nov/14/2023 22:13:20 " + blankNote,
                "plain               7.16          Jan/01/1970 00:00:00 " + blankNote,
                "suite               7.16          Jan/01/1970 00:00:00 " + blankNote,
                "wireless         XB 7.17beta2     Jan/01/1970 00:00:00 radios" + std::string(34, ' '),
            }));
  // Showing the table must leave no post-log behind.
  EXPECT_FALSE(root.exists("flash/postlog"));
}

TEST(ShowTest, QuietKeepsTheTableAndAMissingDatabaseOnlyWarns) {
  TempRoot root;
  // With no database directory, the warning comes on standard output before the header, and the
  // status is still 0.
  RunResult loud = show(root);
  EXPECT_EQ(loud.out, "WARNING: could not open repo\n" + header);
  EXPECT_EQ(loud.status, 0);
  // "-q" drops only the warning.
  RunResult quiet = show(root, {"-q"});
  EXPECT_EQ(quiet.out, header);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_FALSE(root.exists("flash/postlog"));
}

}  // namespace
