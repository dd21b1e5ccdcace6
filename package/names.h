// Checks on names read from a package file. Names become database paths and lines of text
// files, so a hostile package must not be able to name "../../sbin" or break a line.
#pragma once

#include <string_view>
#include <vector>

#include "records/record.h"

namespace package {

// A name in a dependency, provides, conflicts or default-disabled list: non-empty, no byte
// at or below 0x20 and no 0x7F.
bool isValidRelationName(std::string_view name);
// A package, bundle or member name: a valid relation name that holds no "/", does not begin
// with '.' and is not "image".
bool isValidPackageName(std::string_view name);
bool hasValidRelationNames(const std::vector<PackageRef>& list);
// The package name and every name in its deps, provides and conflicts lists.
bool hasValidNames(const PackageInfo& info);

}  // namespace package
