// The install transaction: one package file (a package or a bundle of packages) read once,
// front to back, admitted, extracted, verified and recorded, every change staged in the Manifest.
#pragma once

#include <map>
#include <string>

#include "staging/manifest.h"
#include "console/console.h"
#include "engine/exitStatus.h"
#include "engine/installerState.h"
#include "records/record.h"
#include "platform/files.h"

// Package names whose enabled/disabled state the user chose (true = disabled).
using UserChoices = std::map<std::string, bool>;

// What a transaction reports back besides its result.
struct InstallReport {
  // The database directory of an image package (or bundle) that this run installed with its
  // signature accepted; empty otherwise. Only such a file may become a stored image.
  std::string imageDir;
  // Whether the installed package carries the boot image while "bootimage" is set.
  bool bootImage = false;
};

// Stages image, the move of a copy of the package file whose transaction gave report, so that
// the copy becomes the stored image of its package: into the package directory as "image", or
// onto "/flash/bootimage" with a link to it there. False, with nothing staged, when that
// transaction installed no image package. Silent.
bool stageInstalledImage(Manifest& manifest, const Change& image, const InstallReport& report);

// Installs the package file readable on fd, tolerating the AdmissionBits in acceptMask. tee
// (may be null) receives a verbatim copy of every byte read while the file can become a stored
// image: the copy stops after the first header of a package or bundle that is not an image
// one. report (may be null) receives what the caller needs of the outcome. Returns an
// ExitStatus: exitOk when it is installed, or already installed at that version and build.
// Prints its own messages. Nothing is committed here: on failure the caller discards the
// Manifest.
int installFromStream(InstallerState& state, Console& console, Manifest& manifest, int fd, uint32_t acceptMask,
                      const UserChoices& userChoices, platform::ByteSink* tee, InstallReport* report);
