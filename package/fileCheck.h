// The check of a whole package file before any of it is installed: one hashing pass over it
// that extracts nothing and accepts the file only when every signature in it is accepted.
#pragma once

#include "console/console.h"

namespace package {

// Reads fd (not owned; a file, read from its current position) to its end with the package
// digests and the bundle digest, and checks what the install transaction would check of its
// signatures and its layout: each package's signature (at the levels isSecureMode gives, see
// minimumSignatureLevel), what may follow a loose package's
// signature, what may stand between two members, the bundle signature (required when
// requiresBundleSignature), and that a bundle ends where its header says. Returns 0 when all
// of it holds, else the result code the install transaction gives such a file (1 for a loose
// package, 2 for a bundle, 3 for a bundle without members), after reporting
// "installation of %s failed: broken package" where the transaction would report it.
int checkPackageFile(Console& console, int fd, bool requiresBundleSignature, bool isSecureMode);

}  // namespace package
