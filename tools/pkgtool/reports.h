// What verify and diff find, as plain values: their text printers and the JSON printer
// (jsonOutput.h) show the same findings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/record.h"
#include "tools/pkgtool/packageView.h"

namespace pkgtool {

// The verdict on one package (one member of a bundle) of a file.
struct PackageVerdict {
  std::string name;
  PackedVersion version = 0;
  bool isVerified = false;
  std::string form;      // "legacy" or "EdDSA" when verified
  int minimumLevel = 0;  // 0: the package has no signature part
  std::string problem;   // why it is not verified
};

struct FileVerdict {
  std::string path;
  std::string error;  // why the file could not be checked; its packages are then left out
  std::vector<PackageVerdict> packages;

  // No error, and every package verified.
  bool isVerified() const;
};

// One difference that diff reports.
struct Difference {
  enum class Kind { magic, field, file, package };
  Kind kind = Kind::field;
  std::string package;     // the package (in the old file) it concerns; empty for the magic
  bool isBundle = false;   // the package is a bundle header
  std::string newPackage;  // the name in the new file, when a loose package changed its name
  std::string name;        // the field or the file
  std::string change;      // "changed", "added" or "removed"
  std::optional<std::string> oldValue, newValue;  // magic kinds and field texts; none: absent
  std::optional<EntryView> oldEntry, newEntry;    // a file's entries
};

struct DiffReport {
  std::string oldPath, newPath;
  std::vector<Difference> differences;
};

// One package of a device's installed set, as status shows it.
struct InstalledPackage {
  std::string name;
  PackedVersion version = 0;
  uint32_t buildTime = 0;
  std::string buildTimeText;  // UTC, "2023-11-14T22:13:20Z"
  bool isDisabled = false;
  bool isUserChoice = false;  // the state was chosen by a user, not by a bundle's default
  std::string bundle;         // the bundle it came in; empty when loose
  bool isBundle = false;      // the record of a bundle itself
  bool isImage = false;       // described by a stored copy of its package file
  size_t fileCount = 0;
  std::string pending;        // the action pending for the next run: "uninstall", ...; empty for none
};

}  // namespace pkgtool
