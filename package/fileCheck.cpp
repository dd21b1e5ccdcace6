// The hashing-only check of a whole package file, before any of it is written.
#include "package/fileCheck.h"

#include <utility>

#include "package/format.h"
#include "package/header.h"
#include "package/signature.h"
#include "package/stream.h"

namespace package {

namespace {

// The parts the install transaction wants: the digests then cover the same bytes, and what
// stands between the parts is seen the same way.
void addInstallParts(PackageStream& stream) {
  for (int type : {partHeader, partBundle, partDefaultDisabled, partArch, partDeps, partProvides, partConflicts,
                   partImage, partFiles, partSignature, partBundleSignature}) {
    stream.addWantedType(type);
  }
}

// The package whose header the stream stands past: its signature must be accepted.
bool hasAcceptedSignature(PackageStream& stream, const PackageRecord& p, bool isSecureMode) {
  stepToSignature(stream);
  if (stream.currentType() != partSignature || !checkSignature(stream, p, isSecureMode)) return false;
  stream.nextPart();
  return true;
}

// After a loose package's signature only an architecture part and an empty dependency part.
bool endsAfterSignature(PackageStream& stream) {
  if (stream.currentType() == partArch) stream.nextPart();
  if (stream.currentType() == partDeps) {
    if (stream.partLength() != 0) return false;
    stream.nextPart();
  }
  return stream.currentType() == -1;
}

FileCheckResult verdict(FileCheck code, PackageRecord refused = PackageRecord()) {
  return FileCheckResult{code, std::move(refused)};
}

FileCheckResult checkLoosePackage(PackageStream& stream, bool isSecureMode) {
  PackageRecord p;
  if (!readHeader(p, stream)) return verdict(FileCheck::unreadableHeader);
  if (!hasAcceptedSignature(stream, p, isSecureMode) || !endsAfterSignature(stream)) {
    return verdict(FileCheck::brokenPackage, std::move(p));
  }
  return verdict(FileCheck::accepted);
}

FileCheckResult checkBundle(PackageStream& stream, bool requiresBundleSignature, bool isSecureMode) {
  PackageRecord bundle;
  if (!readHeader(bundle, stream)) return verdict(FileCheck::unreadableHeader);
  PackageRecord shown(bundle.name);
  shown.version = bundle.version;
  const PackageRef bundleRef{bundle.name, bundle.version, bundle.version, 0};
  while (stream.good() && stream.currentType() != partHeader && stream.currentType() != -1) stream.nextPart();

  int count = 0;
  while (stream.currentType() == partHeader) {
    PackageRecord member;
    if (!readHeader(member, stream)) return verdict(FileCheck::unreadableMember);
    member.bundle = bundleRef;
    if (!hasAcceptedSignature(stream, member, isSecureMode)) return verdict(FileCheck::brokenBundle, std::move(member));
    ++count;
    if (stream.currentType() == partHeader && stream.passedOverParts()) {
      return verdict(FileCheck::brokenBundle, std::move(shown));
    }
  }
  if (stream.currentType() == partArch) stream.nextPart();
  if (stream.currentType() == partBundleSignature) {
    if (!checkBundleSignature(stream, bundle, isSecureMode)) return verdict(FileCheck::brokenBundle, std::move(shown));
    stream.nextPart();
  } else if (requiresBundleSignature) {
    return verdict(FileCheck::brokenBundle, std::move(shown));
  }
  if (stream.currentType() != -1) return verdict(FileCheck::unreadableMember);
  if (stream.positionInFile() != stream.totalSize()) return verdict(FileCheck::brokenBundle, std::move(shown));
  if (count == 0) return verdict(FileCheck::emptyBundle);
  return verdict(FileCheck::accepted);
}

}  // namespace

FileCheckResult checkPackageFile(int fd, bool requiresBundleSignature, bool isSecureMode) {
  PackageStream stream(fd, true, nullptr);
  addInstallParts(stream);
  stream.nextPart();
  if (stream.currentType() == partBundle) return checkBundle(stream, requiresBundleSignature, isSecureMode);
  return checkLoosePackage(stream, isSecureMode);
}

}  // namespace package
