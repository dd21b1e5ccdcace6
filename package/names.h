// Checks on names read from a package file. Names become database paths and lines of text
// files, so a hostile package must not be able to name "../../sbin" or break a line.
#pragma once

#include <cstddef>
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

// The longest file container entry name, and the longest component of one, that a file
// system takes.
constexpr size_t maxEntryNameBytes = 4095;
constexpr size_t maxEntryComponentBytes = 255;

// Why an entry name could leave its directory, break the files list, name a directory or the
// root, or is one that no file system takes: empty, a NUL or a newline, a ".." component, a
// last component that is empty ("d/", "/") or ".", more than maxEntryNameBytes bytes, or a
// component of more than maxEntryComponentBytes. In words for the one who builds the package
// ("holds a newline"); null for a safe name.
const char* unsafeEntryNameReason(std::string_view name);
inline bool isUnsafeEntryName(std::string_view name) { return unsafeEntryNameReason(name) != nullptr; }

}  // namespace package
