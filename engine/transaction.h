// The install transaction from the inside: what one transaction works with, and the steps the
// package path (install.cpp) and the bundle path (installBundle.cpp) share. Callers outside
// the engine use engine/install.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "engine/install.h"
#include "package/stream.h"
#include "engine/installerState.h"
#include "records/record.h"
#include "staging/manifest.h"

// Everything is borrowed from the caller of installFromStream for the length of the call.
struct Transaction {
  InstallerState& state;
  Console& console;
  Manifest& manifest;
  package::PackageStream& stream;
  uint32_t acceptMask;  // the AdmissionBits the caller tolerates
  const UserChoices& userChoices;
  // While a bundle's members are installed: its default-disabled list. A member it names
  // (unless the user chose that member's state) is installed disabled; nothing else is
  // touched by the list.
  std::vector<PackageRef> defaultDisabled;
};

// Installs the package whose header is the stream's current part. Returns the new record
// (owned by state.installed), or, when it is not to be installed, the installed record of
// that name; null means failure (reported, except an unreadable header). bundleRef is null
// for a loose package. report (may be null) receives what the caller needs of the outcome.
PackageRecord* installPackage(Transaction& t, const PackageRef* bundleRef, InstallReport* report);

// Installs the bundle whose header is the stream's current part; returns an ExitStatus.
int installBundle(Transaction& t, InstallReport* report);

// The tee (the caller's copy of the package file) is kept up only for an image package or
// bundle: once the first header shows another kind, no more bytes reach it. Silent.
void keepCopyOnlyOfImage(Transaction& t, const PackageRecord& header);

// Stages the removal of the installed package of that name (the first record) and takes it
// out of the installed list. Returns the paths on flash that its files list held (empty when
// none is installed): what the new version may keep where its data are equal. Silent.
PathSet replacePrevious(Transaction& t, const std::string& name);

// Takes the first installed record of that name out of the installed list without staging
// anything. Silent.
void dropInstalled(InstallerState& state, const std::string& name);

// Claims the record's package directory for a directory: nothing pending there but a
// removal, and nothing or a real directory (not a link) on disk. Prints on failure.
bool claimPackageDirectory(Transaction& t, const PackageRecord& record);
