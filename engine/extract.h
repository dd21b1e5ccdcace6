// Extraction: the files of a package's file container staged for this device. The container
// reader (package/containerReader.h) gives the entries; what becomes of them is decided here:
// which entries this device takes, where each goes, what no package may write, and how much
// a package may hold in memory while it waits for its signature.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"
#include "package/stream.h"
#include "records/pathSet.h"
#include "records/record.h"
#include "staging/manifest.h"

// Every staged file is held in memory (in the file list and the Manifest) until the
// signature, which follows the container, is read: what a package may hold that way is
// bounded, whatever its entry count. What its files take there is counted as they are
// staged; a package needing more is broken. About 150,000 files of usual names fit (a
// directory and a file name are kept once), a few thousand of the longest names.
constexpr size_t maxStagedEntryBytes = 8u << 20;

// An entry name whose destination lies in the package database "/flash/var/pdb" (empty and
// "." components do not count): such a file would replace the installer's own records.
bool isDatabaseEntryName(std::string_view name);

// The length of an entry's destination (an upper bound by one when the name has its own "/").
size_t entryDestinationLength(const PackageRecord& record, size_t nameLength);

// The longest entry name whose destination fits a path, for record's package.
size_t longestEntryName(const PackageRecord& record);

// Why extraction refuses an entry of record's package, which is then broken: an unsafe name
// (package/names.h), one longer than longestEntryName(record), or a regular file in the
// package database. In words for the one who builds the package ("holds a newline"); null
// when the entry is taken. pkgtool build asks it too, so it packs nothing the installer refuses.
const char* entryRefusal(const PackageRecord& record, std::string_view name, bool isRegularFile);

// Where an entry goes: "/flash", then "/x/<package>" for a package installed disabled, then
// "/" unless the name has one, then the name.
std::string entryDestination(const PackageRecord& record, std::string_view name);

// The stream's current part must be the file container. Stages every regular file meant for
// this device (variant 0 or deviceVariant, the device's hardware variant; 0 for none) and adds
// its destination to record.files.
// Prints on failure (broken package, also beyond maxStagedEntryBytes, or the errno-based
// write error) and returns false;
// true when the inflated data has ended. The rest of the part is left to the next nextPart.
// replacedFiles (null when nothing is replaced): the paths on flash that the version being
// replaced listed; an entry whose data equal the file it installed there leaves that file
// in place, staging nothing (see unchangedFile.h).
bool extractFiles(Console& console, PackageRecord& record, Manifest& manifest, package::PackageStream& stream,
                  int deviceVariant, const PathSet* replacedFiles = nullptr);
