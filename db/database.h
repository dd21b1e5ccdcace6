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

// Stores arch in state and loads the installed packages into state.installed.
// Prints "could not open repo" (a warning) when the database directory cannot be opened.
void openRepository(InstallerState& state, Console& console, const std::string& arch);
// Appends the records of every readable package image; false only when "/flash/var/pdb/"
// cannot be opened. Silent.
bool loadImages(InstallerState& state, const std::string& directory, bool fromDirectory);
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

// Stages the removal of everything the installed package owns (after withdrawing every
// change pending inside its package directory), empties its files and clears its action.
// A files entry beginning with "/flash/" is removed as it stands, any other under "/flash".
void stagePackageRemoval(PackageRecord& record, Manifest& manifest);
// Where an entry of a record's files lives on flash: as it stands when it begins with
// "/flash/", under "/flash" otherwise (the path stagePackageRemoval removes).
std::string installedFilePath(const std::string& entry);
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
