// The check of a whole package file before any of it is installed: one hashing pass over it
// that extracts nothing and accepts the file only when every signature in it is accepted.
#pragma once

#include "records/record.h"

namespace package {

// What the check found: the file is accepted, or why the install transaction would refuse it.
enum class FileCheck {
  accepted,
  unreadableHeader,  // the first header (of a package or a bundle) cannot be read; unreported
  brokenPackage,     // a loose package's signature is refused or missing, or parts follow it
  unreadableMember,  // a member's header cannot be read, or parts follow the bundle; unreported
  brokenBundle,      // a member's signature, a part between members, the bundle signature or
                     // the bundle's end is wrong
  emptyBundle,       // a bundle without members
};

struct FileCheckResult {
  FileCheck verdict = FileCheck::accepted;
  // For brokenPackage and brokenBundle: the package the transaction names when it reports
  // "installation of %s failed: broken package" (a member names its bundle).
  PackageRecord refused;
};

// Reads fd (not owned; a file, read from its current position) to its end with the package
// digests and the bundle digest, and checks what the install transaction would check of its
// signatures and its layout: each package's signature (at the levels isSecureMode gives, see
// minimumSignatureLevel), what may follow a loose package's signature, what may stand between
// two members, the bundle signature (required when requiresBundleSignature), and that a bundle
// ends where its header says. Silent: the caller reports what the verdict says.
FileCheckResult checkPackageFile(int fd, bool requiresBundleSignature, bool isSecureMode);

}  // namespace package
