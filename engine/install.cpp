// The install transaction: a loose package or a bundle, read once from front to back.
// Admission comes before anything is staged; the previous version's removal is staged
// before the new files, so a path both versions hold ends with the new file; metadata is
// staged only after the signature was accepted; the record joins the installed list last.
// This file holds the package path; the bundle path is in installBundle.cpp.
#include "engine/install.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "console/messages.h"
#include "db/database.h"
#include "records/relations.h"
#include "staging/stagedFile.h"
#include "engine/admission.h"
#include "engine/extract.h"
#include "engine/scheduledActions.h"
#include "engine/transaction.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/signature.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"

using package::PackageStream;

namespace {

constexpr uint32_t everyBit = 0xFFFFFFFFu;

// Marker files that carry no content: staged like any other file, closed at once.
void stageEmptyMarker(Manifest& manifest, const std::string& path) {
  platform::OutFile marker = openStagedFile(manifest, path, 1, 0);
  marker.close();
}

bool isInstalled(const InstallerState& state, const PackageRecord* record) {
  return std::any_of(state.installed.begin(), state.installed.end(),
                     [record](const auto& r) { return r.get() == record; });
}

// The package's header as a new record; a member names its bundle from the start, so that
// every failure of it is reported under the bundle's name. Null when the header cannot be
// read (silent), when a name in it is hostile (reported as a broken package) or when a
// member has its bundle's name (silent).
std::unique_ptr<PackageRecord> readPackageHeader(Transaction& t, const PackageRef* bundleRef) {
  auto p = std::make_unique<PackageRecord>();
  if (!package::readHeader(*p, t.stream)) return nullptr;
  if (bundleRef) p->bundle = *bundleRef;
  else keepCopyOnlyOfImage(t, *p);
  // Names become database paths and lines of text files: refuse a hostile one before
  // anything is staged.
  if (!package::hasValidNames(*p)) {
    reportBrokenPackage(t.console, *p);
    return nullptr;
  }
  if (bundleRef && sameName(p->name, bundleRef->name)) return nullptr;
  return p;
}

bool isOldSystemPackage(const PackageRecord& p) { return p.name == "system" && (p.version >> 24) <= 6; }

// An old system package whose signature was accepted leaves the conversion marker at once,
// directly and whether it is then installed or not: whoever converts the configuration must
// learn of it either way. A link or a FIFO put there is neither followed nor waited on.
void markSystemConversion(const PackageRecord& p) {
  if (!isOldSystemPackage(p)) return;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  platform::UniqueFd marker(platform::fs().open(platform::conversionMarker, flags, 0644));
}

// A package that admission does not install still leaves the conversion marker when it is an
// old system package with an accepted signature: it is read through to its signature for
// that, silently.
void markConversionIfSigned(Transaction& t, const PackageRecord& p) {
  if (!isOldSystemPackage(p)) return;
  package::stepToSignature(t.stream);
  if (t.stream.currentType() == package::partSignature && t.stream.isHashing() &&
      package::checkSignature(t.stream, p, t.state.facts.isSecure)) {
    markSystemConversion(p);
  }
}

// Whether the bundle's default-disabled list makes admission install the member disabled:
// the list names it, or something it provides, and the user did not choose its state.
bool isDefaultDisabled(const Transaction& t, const PackageRecord& p) {
  if (hasNoVersion(p)) return false;
  for (const PackageRef& entry : t.defaultDisabled) {
    if (t.userChoices.count(entry.name)) continue;
    const PackageRef any{entry.name, 0, 0, 0};
    if (satisfies(p, any) || providesFor(p, any)) return true;
  }
  return false;
}

// Step: admit. Runs the admission rules on p and sets its enabled state: the user's choice
// when there is one, and disabled when an enabled package conflicts with it. Prints at most
// the rule's message; a member of an admitted bundle is checked with every bit tolerated, so
// the rules never refuse or report it.
AdmissionDecision admit(Transaction& t, PackageRecord& p, bool isMember) {
  uint32_t bits = admitPackage(t.state, t.console, p, isMember ? everyBit : t.acceptMask | admitConflicting);
  if (isMember && isDefaultDisabled(t, p)) bits |= admitConflicting;
  auto choice = t.userChoices.find(p.name);
  if (choice != t.userChoices.end()) {
    p.disabled = choice->second;
    p.userChoice = true;
  } else {
    p.disabled = false;
  }
  if (bits & admitConflicting) {
    bits &= ~admitConflicting;
    p.disabled = true;
  }
  return decidePackageAdmission(bits, t.acceptMask, isMember);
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

// Step: verify. The signature must cover everything read so far, and a loose package must end
// after it (a member is followed by the next member). Reports a broken package otherwise.
bool verify(Transaction& t, const PackageRecord& p, bool isMember) {
  if (t.stream.currentType() != package::partSignature || !t.stream.isHashing() ||
      !package::checkSignature(t.stream, p, t.state.facts.isSecure)) {
    reportBrokenPackage(t.console, p);
    return false;
  }
  t.stream.nextPart();
  if (!isMember && !trailerIsClean(t.stream)) {
    reportBrokenPackage(t.console, p);
    return false;
  }
  return true;
}

// Not installed: the installed package of its name (null when none) stands for it. A member
// is still read through its signature, which must be accepted (a bundle's bytes are kept
// whole as its image, and each member is trusted only for its signature); it leaves the
// stream after its signature. Null when that signature is refused (reported).
PackageRecord* keepInstalled(Transaction& t, const PackageRecord& p, bool isMember) {
  if (isMember) {
    package::stepToSignature(t.stream);
    if (!verify(t, p, true)) return nullptr;
    markSystemConversion(p);
  } else {
    markConversionIfSigned(t, p);
  }
  return findInstalledRecord(t.state.installed, p.name);
}

// "--reinstall" of the installed version: reported as installed, nothing staged.
PackageRecord* reportReinstalled(Transaction& t, const PackageRecord& p, InstallReport* report) {
  setProgressLine(t.console, std::string(78, ' '));
  setProgressLine(t.console, "");
  info(t.console, "installed %s%s", p.disabled ? "(disabled) " : "", nameVersion(p).c_str());
  PackageRecord* installed = findInstalledRecord(t.state.installed, p.name);
  if (report) report->bootImage = installed && (installed->headerFlags & bootImageFlag);
  return installed;
}

// The image payload is recorded, not read: it is passed over in small steps so the progress
// bar follows it.
void passOverImage(Console& console, const PackageRecord& record, PackageStream& stream) {
  while (stream.partRemaining() > 0) {
    showInstallProgress(console, record, stream.positionInFile(), stream.totalSize());
    uint32_t step = std::min<uint32_t>(stream.partRemaining(), 4096);
    if (!stream.skip(step)) return;  // truncated: the signature check will refuse it
  }
}

// Step: stage contents. Passes over the image payload and extracts the file container into
// staged files, which join p's file list; the container of a package that carries the boot
// image while "bootimage" is set is only hashed. A file equal to the one the replaced version
// installed at its place (replacedFiles) stays as it is. False when the extraction failed
// (reported).
bool stageContents(Transaction& t, PackageRecord& p, const PathSet& replacedFiles) {
  if (t.stream.currentType() == package::partImage) {
    passOverImage(t.console, p, t.stream);
    t.stream.nextPart();
  }
  if (t.stream.currentType() == package::partFiles) {
    const bool skipContainer = t.state.facts.hasBootImageVariable && (p.headerFlags & bootImageFlag);
    if (!skipContainer &&
        !extractFiles(t.console, p, t.manifest, t.stream, t.state.facts.hardwareVariant, &replacedFiles)) {
      return false;
    }
    t.stream.nextPart();
  }
  return true;
}

// Step: record. Stages the metadata (not for an alternate package) and the "/flash/UPGRADED"
// marker; then the record joins the installed list and the scheduled-action pass runs
// silently. Returns the record, or the installed one of its name when the pass uninstalled
// it; null when the metadata could not be staged (reported).
PackageRecord* recordPackage(Transaction& t, std::unique_ptr<PackageRecord> p, bool alternate, bool isMember,
                             InstallReport* report) {
  if (!alternate && !writePackageMeta(t.console, *p, t.manifest)) return nullptr;
  const bool carriesBootImage = (p->headerFlags & bootImageFlag) != 0;
  if (carriesBootImage || p->name == "branding") stageEmptyMarker(t.manifest, platform::upgradedMarker);
  if (!isMember) setProgressLine(t.console, "");

  PackageRecord* record = p.get();
  const std::string name = p->name;
  const bool reportsImage = !isMember && p->isImage;
  t.state.installed.push_back(std::move(p));
  applyScheduledActions(t.state, t.console, t.manifest, 0);
  // The pass may have uninstalled (and destroyed) the new record: look it up again.
  if (!isInstalled(t.state, record)) return findInstalledRecord(t.state.installed, name);

  if (report) {
    if (reportsImage) report->imageDir = packageDbDir(*record);
    report->bootImage = carriesBootImage && t.state.facts.hasBootImageVariable;
  }
  return record;
}

}  // namespace

void keepCopyOnlyOfImage(Transaction& t, const PackageRecord& header) {
  // Only an image package's file is kept (as its stored image): for any other the copy would
  // be deleted at the end, after a second write of the whole package to flash.
  if (!header.isImage) t.stream.stopTee();
}

PathSet replacePrevious(Transaction& t, const std::string& name) {
  PathSet listed;
  int previous = findInstalled(t.state.installed, name);
  if (previous < 0) return listed;
  for (const std::string& entry : t.state.installed[previous]->files) listed.insert(flashPathOf(entry));
  stagePackageRemoval(*t.state.installed[previous], t.manifest, t.state.installed);
  t.state.installed.erase(t.state.installed.begin() + previous);
  return listed;
}

void dropInstalled(InstallerState& state, const std::string& name) {
  int index = findInstalled(state.installed, name);
  if (index >= 0) state.installed.erase(state.installed.begin() + index);
}

bool claimPackageDirectory(Transaction& t, const PackageRecord& record) {
  const std::string dir = packageDbDir(record);
  if (claimDirectory(t.manifest, dir)) return true;
  errno = ENOTDIR;
  reportWriteFailure(t.console, record, dir.c_str());
  return false;
}

PackageRecord* installPackage(Transaction& t, const PackageRef* bundleRef, InstallReport* report) {
  const bool isMember = bundleRef != nullptr;
  std::unique_ptr<PackageRecord> p = readPackageHeader(t, bundleRef);
  if (!p) return nullptr;

  switch (admit(t, *p, isMember)) {
    case AdmissionDecision::install: break;
    case AdmissionDecision::refuse: markConversionIfSigned(t, *p); return nullptr;
    case AdmissionDecision::keepInstalled: return keepInstalled(t, *p, isMember);
    case AdmissionDecision::reportReinstalled:
      markConversionIfSigned(t, *p);
      return reportReinstalled(t, *p, report);
  }

  // An alternate package installs its files beside the installed one and is not recorded.
  const bool alternate = t.stream.magic() == package::alternateMagic;
  PathSet replacedFiles;
  if (!alternate) replacedFiles = replacePrevious(t, p->name);
  showInstallProgress(t.console, *p, t.stream.positionInFile(), t.stream.totalSize());
  if (!alternate && !claimPackageDirectory(t, *p)) return nullptr;
  if (!stageContents(t, *p, replacedFiles)) return nullptr;
  if (!verify(t, *p, isMember)) return nullptr;
  markSystemConversion(*p);
  return recordPackage(t, std::move(p), alternate, isMember, report);
}

bool stageInstalledImage(Manifest& manifest, const Change& image, const InstallReport& report) {
  if (report.imageDir.empty()) return false;
  const std::string destination = report.imageDir + platform::dbFile::image;
  if (report.bootImage) {
    putChange(manifest, platform::bootImagePath, image);
    stageLink(manifest, platform::bootImagePath, destination);
  } else {
    putChange(manifest, destination, image);
  }
  return true;
}

int installFromStream(InstallerState& state, Console& console, Manifest& manifest, int fd, uint32_t acceptMask,
                      const UserChoices& userChoices, platform::ByteSink* tee, InstallReport* report) {
  PackageStream stream(fd, true, tee);
  for (int type : {package::partHeader, package::partBundle, package::partDefaultDisabled, package::partArch,
                   package::partDeps, package::partProvides, package::partConflicts, package::partImage,
                   package::partFiles, package::partSignature, package::partBundleSignature}) {
    stream.addWantedType(type);
  }
  stream.nextPart();
  Transaction t{state, console, manifest, stream, acceptMask, userChoices, {}};
  if (stream.currentType() == package::partBundle) return installBundle(t, report);
  return installPackage(t, nullptr, report) ? exitOk : exitFailed;
}
