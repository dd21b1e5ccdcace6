// The hashing-only check of a whole package file, before any of it is written.
#include "package/fileCheck.h"

#include "console/messages.h"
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

int checkLoosePackage(Console& console, PackageStream& stream, bool isSecureMode) {
  PackageRecord p;
  if (!readHeader(p, stream)) return 1;
  if (!hasAcceptedSignature(stream, p, isSecureMode) || !endsAfterSignature(stream)) {
    reportBrokenPackage(console, p);
    return 1;
  }
  return 0;
}

int checkBundle(Console& console, PackageStream& stream, bool requiresBundleSignature, bool isSecureMode) {
  PackageRecord bundle;
  if (!readHeader(bundle, stream)) return 1;
  PackageRecord shown(bundle.name);
  shown.version = bundle.version;
  const PackageRef bundleRef{bundle.name, bundle.version, bundle.version, 0};
  while (stream.good() && stream.currentType() != partHeader && stream.currentType() != -1) stream.nextPart();

  int count = 0;
  while (stream.currentType() == partHeader) {
    PackageRecord member;
    if (!readHeader(member, stream)) return 2;
    member.bundle = bundleRef;
    if (!hasAcceptedSignature(stream, member, isSecureMode)) {
      reportBrokenPackage(console, member);
      return 2;
    }
    ++count;
    if (stream.currentType() == partHeader && stream.passedOverParts()) {
      reportBrokenPackage(console, shown);
      return 2;
    }
  }
  if (stream.currentType() == partArch) stream.nextPart();
  if (stream.currentType() == partBundleSignature) {
    if (!checkBundleSignature(stream, bundle, isSecureMode)) {
      reportBrokenPackage(console, shown);
      return 2;
    }
    stream.nextPart();
  } else if (requiresBundleSignature) {
    reportBrokenPackage(console, shown);
    return 2;
  }
  if (stream.currentType() != -1) return 2;
  if (stream.positionInFile() != stream.totalSize()) {
    reportBrokenPackage(console, shown);
    return 2;
  }
  return count == 0 ? 3 : 0;
}

}  // namespace

int checkPackageFile(Console& console, int fd, bool requiresBundleSignature, bool isSecureMode) {
  PackageStream stream(fd, true, nullptr);
  addInstallParts(stream);
  stream.nextPart();
  if (stream.currentType() == partBundle) return checkBundle(console, stream, requiresBundleSignature, isSecureMode);
  return checkLoosePackage(console, stream, isSecureMode);
}

}  // namespace package
