// The package database under "/flash/var/pdb/": its reader (loading the installed list at
// start-up) and its writer (staging a package's metadata and removal through the Manifest).
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "staging/manifest.h"
#include "records/record.h"

// "/flash/var/pdb/" + name + "/".
std::string packageDbDir(const PackageInfo& record);

// --- reader ---

// Loads the installed packages into installed. Prints "could not open repo" (a warning) when
// the database directory cannot be opened.
void openRepository(InstalledPackages& installed, Console& console);
// Appends the records of every readable package image; false only when "/flash/var/pdb/"
// cannot be opened. Silent.
bool loadImages(InstalledPackages& installed, const std::string& directory, bool fromDirectory);
// Fills record from its package directory and schedule file: the metadata files when no
// image gave it a version (damage sets action 1), the file list whenever there is one, the
// state files and the schedule. Silent.
void readPackageDir(PackageRecord& record);
// Appends the entries of a deps, provides or conflicts file. Silent; false when an entry
// is cut short or malformed (entries before it stay); a missing file is an empty list.
bool readRelationList(const std::string& path, std::vector<PackageRef>& list, bool withTag);
// The schedule key of a name: letters, digits and '-' kept, everything else dropped.
std::string scheduleKey(const std::string& name);

// --- writer ---

// Where a files entry lives: an entry beginning with "/flash/" as it stands, any other
// under "/flash".
std::string flashPathOf(const std::string& entry);

// The files of leaving packages that a package staying installed lists too, and so keeps.
// Built once for a set of removals from the installed list as it is then; an upgraded
// package's new version counts as staying once it is in the list. Holds copies of the shared
// paths only: memory follows the leaving packages' file count, and no record is borrowed
// beyond the constructor.
class SharedFiles {
 public:
  SharedFiles() = default;
  SharedFiles(const InstalledPackages& installed, const std::vector<const PackageRecord*>& leaving);
  // Whether path (a files entry of a leaving package) is another package's too.
  bool contains(const std::string& entry) const;

 private:
  std::vector<std::string> shared;  // canonical flash paths, sorted
};

// Stages the removal of everything the installed package owns but the paths in shared (after
// withdrawing every change pending inside its package directory), empties its files and
// clears its action.
void stagePackageRemoval(PackageRecord& record, Manifest& manifest, const SharedFiles& shared);
// The same for one package leaving installed on its own (uninstalled or replaced).
void stagePackageRemoval(PackageRecord& record, Manifest& manifest, const InstalledPackages& installed);
// Stages a relation list file. Silent; false when it could not be written.
bool writeRelationList(Manifest& manifest, const std::string& path, const std::vector<PackageRef>& list,
                       bool withTag);
// Stages the package's database files: the metadata files unless an image describes the
// package, the file list (for image packages when not empty), and the state files; a list,
// bundle or file list that is not written has a file left by an earlier version removed.
// Prints on failure and returns false.
bool writePackageMeta(Console& console, const PackageRecord& record, Manifest& manifest);
// Stages the "disabled" file ("user" or "auto") or the "enabled" file ("user"). Silent.
void writeStateFile(Manifest& manifest, const std::string& path, const char* word);
