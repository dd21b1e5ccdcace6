// The database writer: a package's metadata and state files, and the staged removal of
// everything an installed package owns. Nothing here touches a target; all goes through the Manifest.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "console/messages.h"
#include "db/database.h"
#include "staging/stagedFile.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"

namespace {

// Size hints: they only steer where the temporary file goes.
constexpr uint64_t versionHint = 32;
constexpr uint64_t relationListHint = 1024;
constexpr uint64_t bundleHint = 16;
constexpr uint64_t filesHint = 4096;
constexpr uint64_t stateFileHint = 8;

// Stages target with text as its content. Silent; false (errno set) when any step failed.
bool writeStagedText(Manifest& manifest, const std::string& target, uint64_t sizeHint, const std::string& text) {
  platform::OutFile out = openStagedFile(manifest, target, sizeHint, 0);
  out.write(text);
  return out.close();
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Whether path begins with "/flash/".
bool isBelowFlash(std::string_view path) {
  const std::string_view flash = platform::flashDir;
  return path.size() > flash.size() && path.starts_with(flash) && path[flash.size()] == '/';
}

// A ".." component would let a damaged file list reach outside "/flash".
bool leavesFlash(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// The one spelling of the path an entry names: flashPathOf with "//" and "/./" taken as "/"
// and no trailing '/'. An entry spelt so already (every entry of the extraction) is viewed as
// it stands; any other is spelt into scratch.
std::string_view canonicalPath(const std::string& entry, std::string& scratch) {
  auto isCanonical = [](const std::string& path) {
    return isBelowFlash(path) && path.find("//") == std::string::npos &&
           path.find("/./") == std::string::npos && path.back() != '/' &&
           !(path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0);
  };
  if (isCanonical(entry)) return entry;
  const std::string path = flashPathOf(entry);
  scratch.clear();
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) {
      scratch += '/';
      scratch.append(path, start, end - start);
    }
    start = end + 1;
  }
  return scratch;
}

// The "files" list: each path without its leading "/", one a line, written a path at a time:
// the list of a package of many thousands of files is never held whole.
bool writeFileList(Console& console, const PackageRecord& record, Manifest& manifest, const std::string& dir) {
  platform::OutFile out = openStagedFile(manifest, dir + platform::dbFile::files, filesHint, 0);
  for (auto it = record.files.begin(); it != record.files.end(); ++it) {
    std::string_view path = it.view();
    if (path.empty()) continue;
    if (path[0] == '/') path.remove_prefix(1);
    out.write(path.data(), path.size());
    out.write("\n", 1);
  }
  if (!out.close()) {
    reportWriteFailure(console, record, "meta/files");
    return false;
  }
  return true;
}

}  // namespace

std::string packageDbDir(const PackageInfo& record) { return platform::databaseDir + record.name + "/"; }

std::string flashPathOf(const std::string& entry) {
  if (isBelowFlash(entry)) return entry;
  if (!entry.empty() && entry[0] == '/') return platform::flashDir + entry;
  return platform::flashDir + ("/" + entry);
}

SharedFiles::SharedFiles(const InstalledPackages& installed, const std::vector<const PackageRecord*>& leaving) {
  // The leaving paths, copied: a record's file list gives each path by value.
  std::deque<std::string> respelt;
  std::vector<std::string_view> paths;
  std::string scratch;
  for (const PackageRecord* record : leaving) {
    for (const std::string& entry : record->files) paths.push_back(respelt.emplace_back(canonicalPath(entry, scratch)));
  }
  if (paths.empty()) return;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  std::vector<char> isShared(paths.size(), 0);
  std::unordered_set<const PackageRecord*> isLeaving(leaving.begin(), leaving.end());
  for (const auto& record : installed) {
    if (isLeaving.count(record.get())) continue;
    for (const std::string& entry : record->files) {
      std::string_view path = canonicalPath(entry, scratch);
      auto it = std::lower_bound(paths.begin(), paths.end(), path);
      if (it != paths.end() && *it == path) isShared[static_cast<size_t>(it - paths.begin())] = 1;
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (isShared[i]) shared.emplace_back(paths[i]);
  }
}

bool SharedFiles::contains(const std::string& entry) const {
  if (shared.empty()) return false;
  std::string scratch;
  return std::binary_search(shared.begin(), shared.end(), canonicalPath(entry, scratch));
}

void stagePackageRemoval(PackageRecord& record, Manifest& manifest, const InstalledPackages& installed) {
  stagePackageRemoval(record, manifest, SharedFiles(installed, {&record}));
}

void stagePackageRemoval(PackageRecord& record, Manifest& manifest, const SharedFiles& shared) {
  const std::string dir = packageDbDir(record);
  // Metadata staged earlier in this run (the package installed and uninstalled in one run)
  // must not be moved into a directory that is going away.
  for (auto it = manifest.changes.lower_bound(dir); it != manifest.changes.end() && startsWith(it->first, dir);) {
    std::string target = (it++)->first;
    withdrawChange(manifest, target);
  }

  for (const std::string& entry : record.files) {
    // Another installed package's file stays, whichever package put it there last.
    if (leavesFlash(entry) || shared.contains(entry)) continue;
    stageRemoval(manifest, flashPathOf(entry));
  }
  record.files.clear();
  stageRemoval(manifest, dir);
  stageRemoval(manifest, dir + platform::dbFile::image);

  if (record.headerFlags & bootImageFlag) {
    struct stat st;
    // A boot image with further hard links is still in use elsewhere.
    if (platform::fs().stat(platform::bootImagePath, st) == 0 && st.st_nlink == 1) {
      stageRemoval(manifest, platform::bootImagePath);
    }
  }
  record.action = actionNone;
}

bool writeRelationList(Manifest& manifest, const std::string& path, const std::vector<PackageRef>& list,
                       bool withTag) {
  std::string text;
  for (const PackageRef& ref : list) {
    text += ref.name;
    text += ' ';
    text += std::to_string(ref.minVersion);
    text += ' ';
    text += std::to_string(ref.maxVersion);
    if (withTag) {
      text += ' ';
      text += std::to_string(ref.tag);
    }
    text += '\n';
  }
  return writeStagedText(manifest, path, relationListHint, text);
}

bool writePackageMeta(Console& console, const PackageRecord& record, Manifest& manifest) {
  const std::string dir = packageDbDir(record);
  // The version, lists and bundle of a package with an image are read from the image.
  bool hasMetadataFiles = !record.isImage && !(record.headerFlags & noMetadataFlag);

  if (hasMetadataFiles) {
    std::string versionLine = std::to_string(record.version) + " " + std::to_string(record.buildTime) + "\n";
    if (!writeStagedText(manifest, dir + platform::dbFile::version, versionHint, versionLine)) {
      reportWriteFailure(console, record, "meta/version");
      return false;
    }
    if (!writeRelationList(manifest, dir + platform::dbFile::deps, record.deps, false)) {
      reportWriteFailure(console, record, "meta/deps");
      return false;
    }
    // A list file left by an earlier version would be read back as the current list.
    if (record.provides.empty()) {
      stageRemoval(manifest, dir + platform::dbFile::provides);
    } else if (!writeRelationList(manifest, dir + platform::dbFile::provides, record.provides, true)) {
      reportWriteFailure(console, record, "meta/provides");
      return false;
    }
    if (record.conflicts.empty()) {
      stageRemoval(manifest, dir + platform::dbFile::conflicts);
    } else if (!writeRelationList(manifest, dir + platform::dbFile::conflicts, record.conflicts, false)) {
      reportWriteFailure(console, record, "meta/conflicts");
      return false;
    }
    if (record.bundle.name.empty()) {
      stageRemoval(manifest, dir + platform::dbFile::bundle);
    } else if (!writeStagedText(manifest, dir + platform::dbFile::bundle, bundleHint, record.bundle.name + "\n")) {
      reportWriteFailure(console, record, "meta/bundle");
      return false;
    }
  }

  // The file list is kept for image packages too, so that removing any package removes
  // its files; a list left by an earlier version would name files this one does not own.
  bool writesFileList = hasMetadataFiles ? !record.noFileList : !record.files.empty();
  if (!writesFileList) {
    stageRemoval(manifest, dir + platform::dbFile::files);
  } else if (!writeFileList(console, record, manifest, dir)) {
    return false;
  }

  if (record.disabled) {
    writeStateFile(manifest, dir + platform::dbFile::disabled, record.userChoice ? "user" : "auto");
  } else {
    stageRemoval(manifest, dir + platform::dbFile::disabled);
  }
  if (!record.disabled && record.userChoice) {
    writeStateFile(manifest, dir + platform::dbFile::enabled, "user");
  } else {
    stageRemoval(manifest, dir + platform::dbFile::enabled);
  }
  return true;
}

void writeStateFile(Manifest& manifest, const std::string& path, const char* word) {
  writeStagedText(manifest, path, stateFileHint, std::string(word) + "\n");
}
