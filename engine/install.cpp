// The install transaction: a loose package or a bundle, read once from front to back.
// Admission comes before anything is staged; the previous version's removal is staged
// before the new files, so a path both versions hold ends with the new file; metadata is
// staged only after the signature was accepted; the record joins the installed list last.
#include "engine/install.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "console/messages.h"
#include "db/database.h"
#include "records/relations.h"
#include "staging/stagedFile.h"
#include "engine/admission.h"
#include "engine/scheduledActions.h"
#include "package/extract.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/signature.h"
#include "platform/fileSystem.h"

using package::PackageStream;

namespace {

constexpr uint32_t everyBit = 0xFFFFFFFFu;

bool bootImageVariableSet() { return std::getenv("bootimage") != nullptr; }

// Marker files that carry no content: staged like any other file, closed at once.
void stageEmptyMarker(Manifest& manifest, const std::string& path) {
  platform::OutFile marker = openStagedFile(manifest, path, 1, 0);
  marker.close();
}

// Removes record from the installed list; the caller decides whether it is destroyed.
std::unique_ptr<PackageRecord> takeInstalled(InstallerState& state, size_t index) {
  std::unique_ptr<PackageRecord> record = std::move(state.installed[index]);
  state.installed.erase(state.installed.begin() + static_cast<std::ptrdiff_t>(index));
  return record;
}

bool isInstalled(const InstallerState& state, const PackageRecord* record) {
  return std::any_of(state.installed.begin(), state.installed.end(),
                     [record](const auto& r) { return r.get() == record; });
}

// The image payload is recorded, not read: it is passed over in small steps so the progress
// bar follows it.
void passOverImage(Console& console, const PackageRecord& record, PackageStream& stream) {
  while (stream.partRemaining() > 0) {
    showInstallProgress(console, record, stream.positionInFile(), stream.totalSize());
    uint32_t step = std::min<uint32_t>(stream.partRemaining(), 4096);
    if (stream.seekRelative(step) < 0) return;  // truncated: the signature check will refuse it
  }
}

// After the signature of a loose package only an architecture part and an empty dependency
// part may follow.
bool trailerIsClean(PackageStream& stream) {
  if (stream.currentType() == package::partArch) stream.nextPart();
  if (stream.currentType() == package::partDeps) {
    if (stream.partLength() != 0) return false;
    stream.nextPart();
  }
  return stream.currentType() == -1;
}

// The package directory must be free for a directory: nothing pending there but a removal,
// and nothing or a real directory (not a link) on disk.
bool claimPackageDirectory(Console& console, Manifest& manifest, const PackageRecord& record) {
  const std::string dir = packageDbDir(record);
  if (claimDirectory(manifest, dir)) return true;
  errno = ENOTDIR;
  reportWriteFailure(console, record, dir.c_str());
  return false;
}

int installBundle(InstallerState& state, Console& console, Manifest& manifest, PackageStream& stream,
                  uint32_t flags, const UserChoices& userChoices, InstallReport* report) {
  if (report) report->bootImage = false;
  auto bundle = std::make_unique<PackageRecord>();
  if (!package::readHeader(*bundle, stream)) return installFailed;
  if (!package::isValidPackageName(bundle->name)) {
    reportBrokenPackage(console, *bundle);
    return installFailed;
  }
  // A bundle carries no relations of its own.
  if (!bundle->deps.empty() || !bundle->provides.empty() || !bundle->conflicts.empty()) return installFailed;
  if (stream.currentType() == package::partImage) stream.nextPart();

  uint32_t admission = admitPackage(state, console, *bundle, flags);
  // Already installed at this version and build: nothing to do, as for a loose package. A
  // "--reinstall" of the same bundle would skip every member anyway, and restaging the
  // bundle's image would store bytes no signature check looked at.
  if ((admission & admitSameVersion) && (admission & ~flags & ~admitSameVersion) == 0) return installOk;
  if (admission & ~flags) return installBundleFailed;

  // The default-disabled list is read before anything is staged, so that a hostile name in it
  // leaves the Manifest untouched.
  std::vector<PackageRef> defaultDisabled;
  if (stream.currentType() == package::partDefaultDisabled) {
    package::readList(stream, defaultDisabled);  // entries read before a failure are kept
    if (!package::hasValidRelationNames(defaultDisabled)) {
      reportBrokenPackage(console, *bundle);
      return installFailed;
    }
    stream.nextPart();
  }

  int previous = findInstalled(state, bundle->name);
  if (previous >= 0) {
    stagePackageRemoval(*state.installed[previous], manifest);
    takeInstalled(state, static_cast<size_t>(previous));
  }
  if (!claimPackageDirectory(console, manifest, *bundle)) return installFailed;
  if (!writePackageMeta(console, *bundle, manifest)) return installFailed;
  const PackageRef bundleRef{bundle->name, bundle->version, bundle->version, 0};
  previous = findInstalled(state, bundle->name);
  if (previous >= 0) takeInstalled(state, static_cast<size_t>(previous));  // a second record of the name
  const std::string bundleName = bundle->name;
  const bool bundleIsImage = bundle->isImage;
  const PackedVersion bundleVersion = bundle->version;
  state.installed.push_back(std::move(bundle));

  std::set<std::string> oldMembers;
  for (const auto& r : state.installed) {
    if (sameName(r->bundle.name, bundleName)) oldMembers.insert(r->name);
  }
  // A member named in the default-disabled list meets an enabled record that conflicts with
  // it, so the admission rules install it disabled, unless the user chose its state.
  for (const PackageRef& entry : defaultDisabled) {
    if (userChoices.count(entry.name)) continue;
    auto holder = std::make_unique<PackageRecord>();
    holder->conflicts.push_back(PackageRef{entry.name, 0, 0, 0});
    state.installed.push_back(std::move(holder));
  }

  int count = 0;
  bool anyBoot = false;
  while (stream.currentType() == package::partHeader) {
    InstallReport memberReport;
    PackageRecord* member =
        installPackage(state, console, manifest, stream, flags, userChoices, &bundleRef, &memberReport);
    if (!member) return installBundleFailed;
    oldMembers.erase(member->name);
    anyBoot = anyBoot || memberReport.bootImage;
    ++count;
  }
  if (stream.currentType() == package::partArch) stream.nextPart();
  if (stream.currentType() != -1) return installBundleFailed;
  // Each member's signature covers only that member: a file cut short between two members
  // would pass for a smaller bundle and uninstall the members it lost. The file header
  // declares the whole length, so a bundle that ends before it is broken.
  if (stream.positionInFile() != stream.totalSize()) {
    PackageRecord shown(bundleName);
    shown.version = bundleVersion;
    reportBrokenPackage(console, shown);
    return installBundleFailed;
  }
  if (count == 0) return installBundleEmpty;

  for (const std::string& name : oldMembers) {
    if (PackageRecord* old = findInstalledRecord(state, name)) old->action = actionUninstall;
  }
  applyScheduledActions(state, console, manifest, 0);
  setProgressLine(console, "");
  if (report) {
    if (bundleIsImage) report->imageDir = "/flash/var/pdb/" + bundleName + "/";
    report->bootImage = anyBoot;
  }
  return installOk;
}

}  // namespace

bool stageInstalledImage(Manifest& manifest, const std::string& source, const InstallReport& report) {
  if (report.imageDir.empty()) return false;
  const std::string destination = report.imageDir + "image";
  if (report.bootImage) {
    stageMove(manifest, source, "/flash/bootimage");
    stageLink(manifest, "/flash/bootimage", destination);
  } else {
    stageMove(manifest, source, destination);
  }
  return true;
}

int installFromStream(InstallerState& state, Console& console, Manifest& manifest, int fd, uint32_t flags,
                      const UserChoices& userChoices, platform::ByteSink* tee, InstallReport* report) {
  PackageStream stream(fd, true, tee);
  for (int type : {1, 18, 20, 16, 3, 19, 17, 21, 4, 9}) stream.addWantedType(type);
  stream.nextPart();
  if (stream.currentType() != package::partBundle) {
    PackageRecord* installed = installPackage(state, console, manifest, stream, flags, userChoices, nullptr, report);
    return installed ? installOk : installFailed;
  }
  return installBundle(state, console, manifest, stream, flags, userChoices, report);
}

PackageRecord* installPackage(InstallerState& state, Console& console, Manifest& manifest, PackageStream& stream,
                              uint32_t flags, const UserChoices& userChoices, const PackageRef* bundleRef,
                              InstallReport* report) {
  auto p = std::make_unique<PackageRecord>();
  if (!package::readHeader(*p, stream)) return nullptr;
  // Names become database paths and lines of text files: refuse a hostile one before
  // anything is staged.
  if (!package::hasValidNames(*p)) {
    reportBrokenPackage(console, *p);
    return nullptr;
  }
  const bool isMember = bundleRef != nullptr;
  if (isMember && sameName(p->name, bundleRef->name)) return nullptr;

  if (p->name == "system" && (p->version >> 24) <= 6) {
    platform::UniqueFd marker(platform::fs().open("/rw/CONVERT", O_WRONLY | O_CREAT | O_TRUNC, 0644));
  }

  uint32_t admission = admitPackage(state, console, *p, isMember ? everyBit : flags | admitConflicting);
  auto choice = userChoices.find(p->name);
  if (choice != userChoices.end()) {
    p->disabled = choice->second;
    p->userChoice = true;
  } else {
    p->disabled = false;
  }
  if (admission & admitConflicting) {
    admission &= ~admitConflicting;
    p->disabled = true;
  }

  if ((admission & ~flags) || (admission & admitSameVersion)) {
    if (isMember) {
      // Leave the stream at the next member's header, or at the end.
      while (stream.good() && stream.currentType() != package::partHeader) stream.nextPart();
      return findInstalledRecord(state, p->name);
    }
    if (admission & admitRefused) return nullptr;
    if ((admission & admitSameVersion) && (flags & admitSameVersion)) {
      setProgressLine(console, std::string(78, ' '));
      setProgressLine(console, "");
      info(console, "installed %s%s", p->disabled ? "(disabled) " : "", nameVersion(*p).c_str());
      PackageRecord* installed = findInstalledRecord(state, p->name);
      if (report) report->bootImage = installed && (installed->headerFlags & bootImageFlag);
      return installed;
    }
    if (admission & admitSameVersion) return findInstalledRecord(state, p->name);
    return nullptr;
  }

  if (isMember) p->bundle = *bundleRef;
  // An alternate package installs its files beside the installed one and is not recorded.
  const bool alternate = stream.magic() == package::alternateMagic;
  if (!alternate) {
    int previous = findInstalled(state, p->name);
    if (previous >= 0) {
      stagePackageRemoval(*state.installed[previous], manifest);
      takeInstalled(state, static_cast<size_t>(previous));
    }
  }
  showInstallProgress(console, *p, stream.positionInFile(), stream.totalSize());
  if (!alternate && !claimPackageDirectory(console, manifest, *p)) return nullptr;

  if (stream.currentType() == package::partImage) {
    passOverImage(console, *p, stream);
    stream.nextPart();
  }
  if (stream.currentType() == package::partFiles) {
    bool skipContainer = bootImageVariableSet() && (p->headerFlags & bootImageFlag);
    if (!skipContainer && !package::extractFiles(console, *p, manifest, stream)) return nullptr;
    stream.nextPart();
  }
  if (stream.currentType() != package::partSignature || !stream.isHashing() ||
      !package::checkSignature(stream, *p)) {
    reportBrokenPackage(console, *p);
    return nullptr;
  }
  stream.nextPart();
  if (!isMember && !trailerIsClean(stream)) {
    reportBrokenPackage(console, *p);
    return nullptr;
  }

  if (!alternate && !writePackageMeta(console, *p, manifest)) return nullptr;
  if ((p->headerFlags & bootImageFlag) || p->name == "branding") stageEmptyMarker(manifest, "/flash/UPGRADED");
  if (!isMember) setProgressLine(console, "");

  PackageRecord* record = p.get();
  const std::string name = p->name;
  const bool isImage = p->isImage;
  const bool carriesBootImage = (p->headerFlags & bootImageFlag) != 0;
  state.installed.push_back(std::move(p));
  applyScheduledActions(state, console, manifest, 0);
  // The pass may have uninstalled (and destroyed) the new record: look it up again.
  if (!isInstalled(state, record)) return findInstalledRecord(state, name);

  if (report) {
    if (!isMember && isImage) report->imageDir = "/flash/var/pdb/" + name + "/";
    report->bootImage = carriesBootImage && bootImageVariableSet();
  }
  return record;
}
