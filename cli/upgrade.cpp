// The upgrade driver and the scan of the download directories.
#include "cli/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "console/messages.h"
#include "console/postLog.h"
#include "records/relations.h"
#include "engine/admission.h"
#include "engine/install.h"
#include "engine/scheduledActions.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/stream.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

// The suffix is checked on the whole path and is case-sensitive, so ".NPK" is skipped. A path
// under 4 characters returns false before substr could throw.
bool hasPackageSuffix(const std::string& path) {
  if (path.size() < 4) return false;
  std::string suffix = path.substr(path.size() - 4);
  return suffix == ".npk" || suffix == ".dpk";
}

// Reads the headers of a package file. The digest of a scanned file is never used, so the
// scan reads with hashing off and seeks past the file container.
bool readPackageFile(const std::string& path, PackageFile& file) {
  platform::UniqueFd fd(platform::fs().open(path, O_RDONLY));
  if (!fd.isOpen()) return false;
  package::PackageStream stream(fd.get(), false, nullptr);
  for (int type : {package::partBundle, package::partHeader, package::partTextBeforeArch, package::partArch,
                   package::partTextAfterArch, package::partNote, package::partDeps, package::partProvides,
                   package::partConflicts, package::partImage}) {
    stream.addWantedType(type);
  }
  stream.nextPart();
  struct stat st;
  // A file whose size on disk differs from the stream's total size is rejected as broken. If stat
  // itself fails, this check is skipped and the headers decide.
  if (platform::fs().stat(path, st) == 0 && static_cast<uint64_t>(st.st_size) != stream.totalSize()) return false;
  // A file that opens with a bundle part is a bundle. Its member headers follow, and an image part
  // after a header is stepped over.
  file.noFileList = stream.currentType() == package::partBundle;
  if (!package::readHeader(file, stream) || !package::hasValidNames(file)) return false;
  // A plain package is complete after its one header.
  if (!file.noFileList) return true;
  if (stream.currentType() == package::partImage) stream.nextPart();
  while (stream.currentType() == package::partHeader) {
    auto member = std::make_shared<PackageInfo>();
    if (!package::readHeader(*member, stream) || !package::hasValidNames(*member)) return false;
    file.members.push_back(std::move(member));
    if (stream.currentType() == package::partImage) stream.nextPart();
  }
  // A bundle with no member headers counts as unreadable.
  return !file.members.empty();
}

// The lowest version a downgrade may reach, or 0xFFFFFFFF when downgrades are not permitted.
uint32_t downgradeFloor(uint32_t& acceptMask) {
  std::string text;
  // Without the file, acceptMask is left alone and the floor is the maximum. With the file,
  // admitOlder is added whatever it holds. Leading whitespace is skipped and digits are read up to
  // the first non-digit: " 1234\n" gives 1234; "", "abc" and "99999999999" give 0.
  if (!platform::readSmallFile("/ram/DOWNGRADE", text, 4096)) return 0xFFFFFFFFu;
  acceptMask |= admitOlder;
  uint64_t floor = 0;
  size_t i = text.find_first_not_of(" \t\n\r\f\v");
  size_t digits = 0;
  for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    floor = floor * 10 + static_cast<unsigned>(text[i] - '0');
    // The check runs after each digit, so floor is at most 0xFFFFFFFF before the next multiply and
    // the 64-bit value cannot overflow.
    if (floor > 0xFFFFFFFFu) return 0;  // a number that does not fit reads as no number
  }
  return digits ? static_cast<uint32_t>(floor) : 0;
}

}  // namespace

void scanPackageDir(Console& console, const std::string& dir, std::vector<std::unique_ptr<PackageFile>>& list) {
  std::vector<std::string> names;
  if (!platform::fs().listDirectory(dir, names)) return;
  for (const std::string& name : names) {
    // Names starting with '.' are skipped. The path is built by plain concatenation, which is why
    // dir must end with '/'.
    if (name.empty() || name[0] == '.') continue;
    std::string path = dir + name;
    if (!hasPackageSuffix(path)) continue;
    auto file = std::make_unique<PackageFile>();
    file->path = path;
    if (readPackageFile(path, *file)) list.push_back(std::move(file));
    else error(console, "broken package %s", name.c_str());
  }
}

std::vector<PackageInfo> runUpgrade(InstallerState& state, Console& console, Manifest& manifest, uint32_t acceptMask,
                                   int& status) {
  status = 0;
  // This runs first because it may add admitOlder to acceptMask before any install reads the mask.
  uint32_t floor = downgradeFloor(acceptMask);

  std::vector<std::unique_ptr<PackageFile>> found;
  // The directories are tried in order, moving on only while nothing readable has been found. A
  // ".download" holding only broken files still falls through to "/flash/rw/pckg/".
  bool ignoreFirst = platform::exists("/rw/pckg/.download/IGNORE");
  if (!ignoreFirst) scanPackageDir(console, "/rw/pckg/.download/", found);
  if (found.empty()) {
    scanPackageDir(console, "/flash/rw/pckg/", found);
    if (found.empty()) scanPackageDir(console, "/flash/var/pckg/", found);
  }

  std::vector<PackageInfo*> candidates;
  for (auto& file : found) candidates.push_back(file.get());
  // Whatever candidates holds after selectCandidates is installed, in that order.
  selectCandidates(state, console, candidates, floor, true);

  UserChoices userChoices;
  for (const auto& r : state.installed) {
    if (r->userChoice) userChoices.emplace(r->name, r->disabled);  // the first record of a name wins
  }
  // This records what enabled records offered before any install, so providers can be re-enabled
  // after the loop.
  std::set<std::string> providedBefore;
  for (const auto& r : state.installed) {
    if (r->disabled) continue;
    providedBefore.insert(r->name);
    for (const PackageRef& p : r->provides) providedBefore.insert(p.name);
  }
  if (!candidates.empty()) preloadPostLog(console);

  std::vector<PackageInfo> result;
  for (PackageInfo* candidate : candidates) {
    const PackageFile& file = static_cast<const PackageFile&>(*candidate);
    platform::UniqueFd fd(platform::fs().open(file.path, O_RDONLY));
    // A file that cannot be reopened is skipped without a message.
    if (!fd.isOpen()) continue;
    InstallReport report;
    int r = installFromStream(state, console, manifest, fd.get(), acceptMask, userChoices, nullptr, &report);
    fd.reset();
    // The first failing transaction discards the whole Manifest, including the changes of packages
    // installed before it, and returns an empty list.
    if (r != installOk) {
      discardManifest(manifest);
      status = r;
      return {};
    }
    // Only a file this run installed with its signature accepted becomes the stored image.
    if (!report.imageDir.empty()) {
      std::string dest = "/flash/var/pdb/" + file.name + "/image";
      // The destination path is cut to 127 characters.
      if (dest.size() > 127) dest.resize(127);
      // A boot image is moved to "/flash/bootimage" and the per-package image path becomes a link
      // to it.
      if (report.bootImage) {
        stageMove(manifest, file.path, "/flash/bootimage");
        stageLink(manifest, "/flash/bootimage", dest);
      } else {
        stageMove(manifest, file.path, dest);
      }
    }
    // Only the PackageInfo part of the file is copied into the result.
    result.push_back(static_cast<const PackageInfo&>(file));
  }

  // Re-enable a provider of something that was available before, when the upgrade left only
  // a disabled one and enabling it conflicts with nothing.
  std::vector<PackageRecord*> toEnable;
  // The scan keeps the first enabled match or, failing that, the last disabled one. With disabled
  // A and B both providing x, chosen ends as B and may be re-enabled.
  for (const std::string& name : providedBefore) {
    PackageRef wanted{name, 0, 0, 0};
    PackageRecord* chosen = nullptr;
    for (const auto& x : state.installed) {
      if (!sameName(x->name, name) && !providesFor(*x, wanted)) continue;
      chosen = x.get();
      if (!x->disabled) break;
    }
    if (chosen && chosen->disabled && !findConflicting(state, *chosen)) toEnable.push_back(chosen);
  }
  enableRecords(state, console, manifest, toEnable, 1);

  // An upgrade that leaves nothing installed fails with status 1 even if every transaction
  // succeeded.
  if (state.installed.empty()) {
    error(console, "router installation failed!!!");
    discardManifest(manifest);
    status = 1;
    return {};
  }
  return result;
}
