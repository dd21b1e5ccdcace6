// The bundle path of the install transaction: a bundle header, its default-disabled list,
// then complete member packages, each installed through the package path. The bundle is
// recorded before its members, so each member can name it; members the new version no
// longer holds are uninstalled at the end.
#include <set>
#include <string>
#include <vector>

#include "console/messages.h"
#include "db/database.h"
#include "records/relations.h"
#include "engine/admission.h"
#include "engine/scheduledActions.h"
#include "engine/transaction.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/signature.h"
#include "platform/fileSystem.h"

namespace {

// "installation of <bundle>-<version> failed: broken package".
void reportBrokenBundle(Console& console, const PackageRef& bundleRef) {
  PackageRecord shown(bundleRef.name);
  shown.version = bundleRef.minVersion;
  reportBrokenPackage(console, shown);
}

// The bundle's header as a new record, with the stream past the bundle's image payload. Null
// when it cannot be read or names relations (a bundle carries none of its own), silently,
// or when its name is hostile (reported as a broken package).
std::unique_ptr<PackageRecord> readBundleHeader(Transaction& t) {
  auto bundle = std::make_unique<PackageRecord>();
  if (!package::readHeader(*bundle, t.stream)) return nullptr;
  keepCopyOnlyOfImage(t, *bundle);
  if (!package::isValidPackageName(bundle->name)) {
    reportBrokenPackage(t.console, *bundle);
    return nullptr;
  }
  if (!bundle->deps.empty() || !bundle->provides.empty() || !bundle->conflicts.empty()) return nullptr;
  if (t.stream.currentType() == package::partImage) t.stream.nextPart();
  return bundle;
}

// Reads the default-disabled list when the bundle has one; entries read before a failed read
// are kept. False when a name in it is hostile (reported). Runs before anything is staged,
// so that such a name leaves the Manifest untouched.
bool readDefaultDisabled(Transaction& t, const PackageRecord& bundle, std::vector<PackageRef>& list) {
  if (t.stream.currentType() != package::partDefaultDisabled) return true;
  package::readList(t.stream, list);
  if (!package::hasValidRelationNames(list)) {
    reportBrokenPackage(t.console, bundle);
    return false;
  }
  t.stream.nextPart();
  return true;
}

// Step: replace the previous version and record this one: its removal is staged, the package
// directory claimed and the metadata staged, then the bundle joins the installed list. False
// when the directory or the metadata failed (reported).
bool recordBundle(Transaction& t, std::unique_ptr<PackageRecord> bundle) {
  replacePrevious(t, bundle->name);
  if (!claimPackageDirectory(t, *bundle)) return false;
  if (!writePackageMeta(t.console, *bundle, t.manifest)) return false;
  dropInstalled(t.state, bundle->name);  // a second record of the name goes unstaged
  t.state.installed.push_back(std::move(bundle));
  return true;
}

// The names of the installed members of the bundle of that name.
std::set<std::string> collectMembers(const InstallerState& state, const std::string& bundleName) {
  std::set<std::string> names;
  for (const auto& r : state.installed) {
    if (sameName(r->bundle.name, bundleName)) names.insert(r->name);
  }
  return names;
}

// The bundle replaces an installed package of its name only when that is a bundle too: its
// header was a bundle header (the database reads a bundle without an image the same way, as
// a package without a file list), or an installed member names it. Otherwise a bundle header
// put in front of any signed package would uninstall whatever bears its name.
bool replacesOnlyABundle(const InstallerState& state, const PackageRecord& bundle) {
  const PackageRecord* installed = findInstalledRecord(state.installed, bundle.name);
  if (!installed || installed->noFileList) return true;
  for (const auto& r : state.installed) {
    if (sameName(r->bundle.name, bundle.name)) return true;
  }
  return false;
}

// Step: install the members, in file order. Each one installed (or kept) leaves oldMembers;
// anyBootImage is set when one carries the boot image. Returns how many there were, or -1
// when one failed. Between two members only what begins the next one may stand: any other
// part would be kept in the stored image, unverified, for the database reader to meet.
int installMembers(Transaction& t, const PackageRef& bundleRef, std::set<std::string>& oldMembers,
                   bool& anyBootImage) {
  int count = 0;
  while (t.stream.currentType() == package::partHeader) {
    InstallReport memberReport;
    PackageRecord* member = installPackage(t, &bundleRef, &memberReport);
    if (!member) return -1;
    oldMembers.erase(member->name);
    anyBootImage = anyBootImage || memberReport.bootImage;
    ++count;
    if (t.stream.currentType() == package::partHeader && t.stream.passedOverParts()) {
      reportBrokenBundle(t.console, bundleRef);
      return -1;
    }
  }
  return count;
}

// Step: verify the end. After the members only an architecture part may follow, then the
// bundle signature, and the file must end where its header says. A bundle cut short, a bundle
// signature that is refused, or none where the build requires one, is reported as broken;
// other trailing parts fail silently.
bool endsWhole(Transaction& t, const PackageRef& bundleRef) {
  if (t.stream.currentType() == package::partArch) t.stream.nextPart();
  if (t.stream.currentType() == package::partBundleSignature) {
    PackageInfo bundle(bundleRef.name);
    bundle.version = bundleRef.minVersion;
    if (!package::checkBundleSignature(t.stream, bundle, t.state.facts.isSecure)) {
      reportBrokenBundle(t.console, bundleRef);
      return false;
    }
    t.stream.nextPart();
  } else if (t.state.facts.requiresBundleSignature) {
    // Without it, nothing but each member's own signature vouches for the bundle's parts.
    reportBrokenBundle(t.console, bundleRef);
    return false;
  }
  if (t.stream.currentType() != -1) return false;
  // Each member's signature covers only that member: a file cut short between two members
  // would pass for a smaller bundle and uninstall the members it lost. The file header
  // declares the whole length, so a bundle that ends before it is broken.
  if (t.stream.positionInFile() != t.stream.totalSize()) {
    reportBrokenBundle(t.console, bundleRef);
    return false;
  }
  return true;
}

// Members the new version no longer holds are scheduled for uninstall.
void retireMembers(InstallerState& state, const std::set<std::string>& oldMembers) {
  for (const std::string& name : oldMembers) {
    if (PackageRecord* old = findInstalledRecord(state.installed, name)) old->action = actionUninstall;
  }
}

}  // namespace

int installBundle(Transaction& t, InstallReport* report) {
  if (report) report->bootImage = false;
  std::unique_ptr<PackageRecord> bundle = readBundleHeader(t);
  if (!bundle) return exitFailed;
  if (!replacesOnlyABundle(t.state, *bundle)) {
    reportBrokenPackage(t.console, *bundle);
    return exitFailed;
  }
  switch (decideBundleAdmission(admitPackage(t.state, t.console, *bundle, t.acceptMask), t.acceptMask)) {
    case AdmissionDecision::install: break;
    case AdmissionDecision::keepInstalled: return exitOk;  // this version and build is installed
    default: return exitBundleFailed;
  }
  std::vector<PackageRef> defaultDisabled;
  if (!readDefaultDisabled(t, *bundle, defaultDisabled)) return exitFailed;

  const PackageRef bundleRef{bundle->name, bundle->version, bundle->version, 0};
  const std::string imageDir = bundle->isImage ? packageDbDir(*bundle) : std::string();
  if (!recordBundle(t, std::move(bundle))) return exitFailed;
  std::set<std::string> oldMembers = collectMembers(t.state, bundleRef.name);

  bool anyBootImage = false;
  t.defaultDisabled = std::move(defaultDisabled);
  const int count = installMembers(t, bundleRef, oldMembers, anyBootImage);
  t.defaultDisabled.clear();
  if (count < 0 || !endsWhole(t, bundleRef)) return exitBundleFailed;
  if (count == 0) return exitBundleEmpty;

  retireMembers(t.state, oldMembers);
  applyScheduledActions(t.state, t.console, t.manifest, 0);
  setProgressLine(t.console, "");
  if (report) {
    if (!imageDir.empty()) report->imageDir = imageDir;
    report->bootImage = anyBootImage;
  }
  return exitOk;
}
