// The file container (part type 4): a zlib stream of file entries, inflated on the fly
// from the package stream and written through staged files.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "console/console.h"
#include "staging/manifest.h"
#include "records/record.h"
#include "package/stream.h"

namespace package {

// An entry name that could leave its directory or break the files list: empty, a NUL or a
// newline, or a ".." component.
bool isUnsafeEntryName(std::string_view name);

// An entry name whose destination lies in the package database "/flash/var/pdb" (empty and
// "." components do not count): such a file would replace the installer's own records.
bool isDatabaseEntryName(std::string_view name);

// The length of an entry's destination (an upper bound by one when the name has its own "/").
size_t entryDestinationLength(const PackageRecord& record, size_t nameLength);

// Where an entry goes: "/flash", then "/x/<package>" for a package installed disabled, then
// "/" unless the name has one, then the name.
std::string entryDestination(const PackageRecord& record, std::string_view name);

// The stream's current part must be the file container. Stages every regular file meant for
// this device (variant 0 or the device's own) and adds its destination to record.files.
// Prints on failure (broken package, or the errno-based write error) and returns false;
// true when the inflated data has ended. The rest of the part is left to the next nextPart.
// replacedFiles (null when nothing is replaced): the paths on flash that the version being
// replaced listed; an entry whose data equal the file it installed there leaves that file
// in place, staging nothing (see unchangedFile.h).
bool extractFiles(Console& console, PackageRecord& record, Manifest& manifest, PackageStream& stream,
                  const std::set<std::string>* replacedFiles = nullptr);

}  // namespace package
