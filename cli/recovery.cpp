// The start-up step: finishing an interrupted commit and sweeping a dead run's temporary files.
#include "cli/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "console/console.h"
#include "db/database.h"
#include "records/record.h"
#include "staging/commitRecord.h"
#include "staging/manifest.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"

using platform::fs;

namespace {

// What a run writes directly beside its staged files: the kept copy of a package read from
// standard input, and the saved Manifest before its rename.
const char* const directlyWritten[] = {platform::keptCopyPath, platform::savedManifestTempPath};

// The paths that must stay: the saved Manifest's sources, and every installed package's files.
std::set<std::string> pathsToKeep() {
  std::set<std::string> kept;
  Manifest saved;
  readManifest(saved, platform::savedManifestPath);
  for (const auto& [target, change] : saved.changes) {
    if (change.kind == ChangeKind::move) kept.insert(change.source);
  }
  InstalledPackages installed;
  platform::StringSink nowhere;
  Console quiet(nowhere, true);
  openRepository(installed, quiet);
  for (const auto& record : installed) {
    for (const std::string& entry : record->files) kept.insert(flashPathOf(entry));
  }
  return kept;
}

void removeIfTemporary(const std::string& path, const struct stat& st, const std::set<std::string>& kept) {
  if (S_ISREG(st.st_mode) && isTemporaryName(path) && !kept.count(path)) fs().unlink(path);
}

// Every directory below dir, links not followed.
void sweepTree(const std::string& dir, const std::set<std::string>& kept) {
  std::vector<std::string> names;
  if (!fs().listDirectory(dir, names)) return;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (fs().lstat(path, st) != 0) continue;
    if (S_ISDIR(st.st_mode)) sweepTree(path, kept);
    else removeIfTemporary(path, st, kept);
  }
}

// The files directly in dir.
void sweepDirectory(const std::string& dir, const std::set<std::string>& kept) {
  std::vector<std::string> names;
  if (!fs().listDirectory(dir, names)) return;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (fs().lstat(path, st) == 0) removeIfTemporary(path, st, kept);
  }
}

}  // namespace

bool isTemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() != 9 || name.compare(0, 3, "tmp") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void recoverInterruptedRun(platform::OutputSink& errors) {
  struct stat st;
  if (fs().lstat(platform::commitRecordPath, st) != 0) return;  // the cost of a start after a clean run
  completeInterruptedCommit(errors);

  const std::set<std::string> kept = pathsToKeep();
  sweepTree(platform::flashDir, kept);
  sweepDirectory(platform::ramDir, kept);
  sweepDirectory(platform::tmpDir, kept);
  for (const char* path : directlyWritten) {
    if (!kept.count(path)) fs().unlink(path);
  }
  // Last, so that a run cut short in this sweep is swept again: the record goes, or stays
  // empty as the mark while the saved Manifest still refers to staged files.
  endCommitRecord(false);
}
