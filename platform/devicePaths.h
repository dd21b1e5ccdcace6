// Every path on the device that the installer reads or writes, in one place, and the names of
// the files in a package's database directory. The device's other programs use the same
// paths: on disk and shared, never change one. A test root (-r) lies in front of each.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The file systems. Every file of a package lies below "/flash"; a staged file waits in
// "/ram" when its own file system has no room, or in "/tmp" on a system without "/ram".
inline constexpr const char* flashDir = "/flash";
inline constexpr const char* flashBootDir = "/flash/boot";  // its own file system: the space check asks it
inline constexpr const char* ramDir = "/ram";
inline constexpr const char* tmpDir = "/tmp";
// A package installed disabled keeps its files in "/flash/x/<package>/" instead of "/flash/".
inline constexpr const char* disabledPackagesDir = "/flash/x";

// The package database: a directory of files per package, "/flash/var/pdb/<name>/".
inline constexpr const char* databaseDir = "/flash/var/pdb/";
// The files of a package's database directory.
namespace dbFile {
inline constexpr const char* version = "version";
inline constexpr const char* deps = "deps";
inline constexpr const char* provides = "provides";
inline constexpr const char* conflicts = "conflicts";
inline constexpr const char* bundle = "bundle";
inline constexpr const char* files = "files";
inline constexpr const char* disabled = "disabled";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* image = "image";  // the stored image; also the kept copy's name (below)
}  // namespace dbFile
// Stored images kept outside the database, one file per package name.
inline constexpr const char* storedImagesDir = "/rw/pckg/.images/";
// A copy of a package's bytes while it installs, which may become its stored image. The
// doubled '/' is the name standard input's copy is opened by, the single one the name it is
// moved and removed by.
inline constexpr const char* keptCopyPath = "/flash/var/pdb/image";
inline constexpr const char* keptCopyOpenPath = "/flash/var/pdb//image";
// What a commit is about to do on flash, beside the package directories and hidden from the
// database reader by its dot.
inline constexpr const char* commitRecordPath = "/flash/var/pdb/.commit";
// The enable, disable or uninstall request that another program left for a package, by the
// package's schedule key.
inline std::string schedulePath(std::string_view scheduleKey) {
  return "/ram/pdb/" + std::string(scheduleKey) + "/schedule";
}

// Where an upgrade run with "--safe" leaves its Manifest for "--commit" or "--cancel", and
// the name it is written under before its rename.
inline constexpr const char* savedManifestPath = "/ram/MANIFEST";
inline constexpr const char* savedManifestTempPath = "/ram/MANIFEST.new";
// The messages of the install runs.
inline constexpr const char* postLogPath = "/flash/postlog";
// The boot image's place: a copy of an image package's stored image, linked to it.
inline constexpr const char* bootImagePath = "/flash/bootimage";

// Markers: files whose presence is the message.
inline constexpr const char* packagesChangedMarker = "/flash/PCKGS_CHANGED";  // a run installed a package
inline constexpr const char* upgradedMarker = "/flash/UPGRADED";              // a boot image or branding came
inline constexpr const char* conversionMarker = "/rw/CONVERT";                // an old system package came
inline constexpr const char* secureMarker = "/ram/SECURE";                    // only Ed25519 signatures count
inline constexpr const char* downgradeMarker = "/ram/DOWNGRADE";              // downgrades allowed, to a floor
inline constexpr const char* downloadIgnoreMarker = "/rw/pckg/.download/IGNORE";  // downloadDir is skipped

// The download directories an upgrade scans, in this order; the first that holds a package
// file is the only one used.
inline constexpr const char* downloadDir = "/rw/pckg/.download/";
inline constexpr const char* flashDownloadDir = "/flash/rw/pckg/";
inline constexpr const char* flashPackageDir = "/flash/var/pckg/";

// The flash driver, which tells some hardware variants apart.
inline constexpr const char* flashDevicePath = "/dev/flash";

// A staged file's name in its directory: mkstemp's template ("tmp" and six letters or digits).
inline constexpr const char* temporaryNameTemplate = "tmpXXXXXX";

}  // namespace platform
