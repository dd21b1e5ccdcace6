// pkgtool status: the installed set of a device root, or of a copy of a router's flash, read
// with the installer's own database reader, as a table or as JSON.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "console/console.h"
#include "db/database.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/jsonOutput.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgtool/reports.h"
#include "tools/pkgtool/watchedFileSystem.h"

namespace pkgtool {

namespace {

// Printed as is for --help.
const char* statusHelp = R"(usage: pkgtool status --root DIR [--json]

Lists the packages installed under DIR, read as the installer reads its database: name,
version, build time (UTC), enabled or disabled, the bundle it came in, and how many files it
installed. DIR is a device root (it holds flash/var/pdb/) or a copy of a router's flash (it
holds var/pdb/). Nothing under DIR is changed. A database file that exists but cannot be
read (they are readable by their owner only) is named with the reason, and nothing is listed
(exit status 1).

  --root DIR   the device root or flash copy                                 required
  --json       one JSON object instead of the table (man pkgtool, JSON OUTPUT)
)";

// root takes a value; json is a flag.
const OptionSpec statusOptions = {{"root"}, {"json"}};

// A root of our own in which "/flash" is a link to a copy of a router's flash, so that the
// reader finds the database where it always looks. Removed on scope exit.
class FlashCopyRoot {
 public:
  FlashCopyRoot() = default;
  // Runs only when make got as far as creating the directory; if the link was never made, unlink
  // just fails and rmdir still removes the empty directory.
  ~FlashCopyRoot() {
    if (dir.empty()) return;
    ::unlink((dir + "/flash").c_str());
    ::rmdir(dir.c_str());
  }
  FlashCopyRoot(const FlashCopyRoot&) = delete;
  FlashCopyRoot& operator=(const FlashCopyRoot&) = delete;

  // Returns the root, or "" with error.
  std::string make(const std::string& flash, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and non-empty, else /tmp; mkdtemp fills in the trailing XXXXXX.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pkgtool-status.XXXXXX";
    // An absolute target keeps the link valid whatever the current directory; the buffer realpath
    // allocates is released with free.
    std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(flash.c_str(), nullptr), &std::free);
    // errno comes from whichever of realpath or mkdtemp failed.
    if (!absolute || !::mkdtemp(pattern.data())) {
      error = "cannot read " + flash + ": " + std::strerror(errno);
      return "";
    }
    // Set before the link is made, so the destructor removes the directory even when symlink
    // fails.
    dir = pattern;
    if (::symlink(absolute.get(), (dir + "/flash").c_str()) != 0) {
      error = "cannot link " + dir + "/flash: " + std::strerror(errno);
      return "";
    }
    return dir;
  }

 private:
  std::string dir;
};

// Falls back to the plain decimal seconds when conversion or formatting fails. Example: 1700000000
// with the ISO format gives "2023-11-14T22:13:20Z".
std::string utcText(uint32_t seconds, const char* format) {
  std::time_t t = seconds;
  std::tm parts{};
  char text[32];
  if (!::gmtime_r(&t, &parts) || !std::strftime(text, sizeof text, format, &parts)) return std::to_string(seconds);
  return text;
}

// Two passes: the first gathers every bundle name any record refers to, so the second can mark a
// record as a bundle when its own name is among them and it belongs to no bundle.
std::vector<InstalledPackage> installedPackages(const InstalledPackages& installed) {
  std::set<std::string> bundles;
  for (const auto& record : installed) {
    if (!record->bundle.name.empty()) bundles.insert(record->bundle.name);
  }
  std::vector<InstalledPackage> packages;
  for (const auto& record : installed) {
    InstalledPackage p;
    p.name = record->name;
    p.version = record->version;
    p.buildTime = record->buildTime;
    p.buildTimeText = utcText(record->buildTime, "%Y-%m-%dT%H:%M:%SZ");
    p.isDisabled = record->disabled;
    p.isUserChoice = record->userChoice;
    p.bundle = record->bundle.name;
    p.isBundle = bundles.count(record->name) > 0 && record->bundle.name.empty();
    p.isImage = record->isImage;
    p.fileCount = record->files.size();
    p.pending = actionWord(record->action);
    packages.push_back(std::move(p));
  }
  // Stable, so records with equal names keep the reader's order.
  std::stable_sort(packages.begin(), packages.end(),
                   [](const InstalledPackage& a, const InstalledPackage& b) { return a.name < b.name; });
  return packages;
}

// The reader takes a file it cannot read for one that is not there, and then describes a
// package from what is left ("0.0 1970-01-01"): such a list is not shown, and every file it
// could not read is named as the user gave the root.
void reportUnreadable(const std::vector<std::pair<std::string, int>>& unreadable, std::string given,
                      bool isFlashCopy) {
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  // At most ten paths are named; the rest are only counted.
  constexpr size_t namedAtMost = 10;
  for (size_t i = 0; i < unreadable.size() && i < namedAtMost; ++i) {
    // In a flash copy the reader's paths start with the flash directory of the temporary root;
    // removing it lets the given root plus the rest name the file in the user's copy.
    std::string path = unreadable[i].first;
    if (isFlashCopy && path.compare(0, std::strlen(platform::flashDir), platform::flashDir) == 0)
      path.erase(0, std::strlen(platform::flashDir));
    fail("status", "cannot read " + platform::escapeBytes(given + path) + ": " + std::strerror(unreadable[i].second));
  }
  // Example: 13 unreadable files give "13 files (3 not named)".
  std::string count = std::to_string(unreadable.size()) + (unreadable.size() == 1 ? " file" : " files");
  if (unreadable.size() > namedAtMost) count += " (" + std::to_string(unreadable.size() - namedAtMost) + " not named)";
  // The ownership hint is added only when some failure was a permission error.
  fail("status", count + " of the package database could not be read, so the installed set is not listed" +
                     (std::any_of(unreadable.begin(), unreadable.end(),
                                  [](const auto& failure) { return failure.second == EACCES; })
                          ? std::string("; its files are readable by their owner only: run pkgtool as that user or as root")
                          : std::string()));
}

// A header row, then one row per package; each column but the last is padded to its widest cell
// plus two spaces, widths counted in bytes of the escaped text.
void printTable(std::ostream& out, const std::vector<InstalledPackage>& packages) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "VERSION", "BUILD TIME (UTC)", "STATE", "BUNDLE", "FILES"}};
  for (const InstalledPackage& p : packages) {
    std::string state = p.isDisabled ? "disabled" : "enabled";
    if (!p.pending.empty()) state += ", " + p.pending + " pending";
    rows.push_back({platform::escapeBytes(p.name), versionText(p.version),
                    utcText(p.buildTime, "%Y-%m-%d %H:%M:%S"), state,
                    p.isBundle ? "(bundle)" : p.bundle.empty() ? "-" : platform::escapeBytes(p.bundle),
                    std::to_string(p.fileCount)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // No padding after the last column, so lines carry no trailing spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

}  // namespace

int runStatus(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, statusOptions, parsed, error)) return usageError("status", error);
  if (parsed.help) {
    std::cout << statusHelp;
    return 0;
  }
  if (!parsed.has("root")) return usageError("status", "--root is required");
  if (!parsed.positional.empty()) return usageError("status", "unexpected argument '" + parsed.positional[0] + "'");
  const std::string given = parsed.last("root");

  struct stat st;
  // stat follows links, so a root given as a link to a directory is accepted.
  if (::stat(given.c_str(), &st) != 0) return fail("status", "cannot read " + given + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("status", given + ": not a directory");
  std::string root = given;
  FlashCopyRoot flashCopy;
  // A flash copy has var/pdb at its top rather than under the database directory; it is reached
  // through a temporary root whose flash link points at it.
  if (!platform::isDirectory(given + platform::databaseDir) && platform::isDirectory(given + "/var/pdb")) {
    root = flashCopy.make(given, error);
    if (root.empty()) return fail("status", error);
  }
  // Checked on the root actually read, which for a flash copy is the temporary one.
  if (!platform::isDirectory(root + platform::databaseDir))
    return fail("status", given + ": no package database (neither flash/var/pdb/ nor var/pdb/)");

  InstalledPackages installed;
  // The reader sees the file system rooted at root, wrapped so that every file it fails to read is
  // recorded.
  platform::RealFileSystem rooted(root);
  WatchedFileSystem watched(rooted);
  {
    // The watched file system is in force only inside this block, while the reader runs.
    platform::ScopedFileSystem scope(watched);
    // The reader's one warning (no database) is checked for above; the console keeps it quiet.
    platform::StringSink ignored;
    Console console(ignored, true);
    openRepository(installed, console);
  }
  // Any unreadable database file means the list would be built from missing data, so nothing is
  // printed and the exit status is 1.
  if (!watched.unreadable().empty()) {
    reportUnreadable(watched.unreadable(), given, root != given);
    return 1;
  }
  std::vector<InstalledPackage> packages = installedPackages(installed);
  // The whole listing is built first, then written to standard output in one go.
  std::ostringstream out;
  if (parsed.has("json")) printStatusJson(out, given, packages);
  else printTable(out, packages);
  std::cout << out.str();
  return 0;
}

}  // namespace pkgtool
