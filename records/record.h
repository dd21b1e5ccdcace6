// Package records, versions and the list of installed packages: the types every other
// module talks about packages with. Relations between records are in records/relations.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/pathSet.h"

using PackedVersion = uint32_t;

// Text form of a packed version: "7.15.3", "7.15", "7.16beta2", "7.16rc", "7.163".
std::string versionText(PackedVersion version);

// One entry of a dependency, provides or conflicts list, or a bundle link.
struct PackageRef {
  std::string name;
  PackedVersion minVersion = 0;  // 0: no lower bound
  PackedVersion maxVersion = 0;  // 0: no upper bound
  int32_t tag = 0;               // provides entries only

  bool operator==(const PackageRef&) const = default;
};

// Action pending for an installed package. The codes stand for the schedule file's words
// and for the order of the pass; never change them.
enum ScheduledAction : uint32_t {
  actionNone = 0,
  actionUninstall = 1,
  actionEnable = 2,
  actionDisable = 3,
};

// "", "uninstall", "enable", "disable" by code; "" for any other value.
const char* actionWord(ScheduledAction action);

// headerFlags bits.
constexpr uint32_t bootImageFlag = 1;
constexpr uint32_t noMetadataFlag = 2;

class PackageInfo {
 public:
  explicit PackageInfo(std::string name = "") : name(std::move(name)) {}
  virtual ~PackageInfo() = default;
  PackageInfo(const PackageInfo&) = default;
  PackageInfo& operator=(const PackageInfo&) = default;

  std::string name;
  PackedVersion version = 0;
  uint32_t buildTime = 0;
  uint32_t headerFlags = 0;
  std::string textBeforeArch;
  std::string arch;
  std::string textAfterArch;
  std::string note;
  bool isImage = false;
  std::vector<PackageRef> deps;
  std::vector<PackageRef> provides;
  std::vector<PackageRef> conflicts;
  bool noFileList = false;
  // Members of a bundle container in file order; copies of a record share them.
  std::vector<std::shared_ptr<PackageInfo>> members;
};

// An installed package, or one being installed.
class PackageRecord : public PackageInfo {
 public:
  explicit PackageRecord(std::string name = "") : PackageInfo(std::move(name)) {}

  PathSet files;  // absolute paths, bytewise ascending
  PackageRef bundle;            // the bundle it arrived in; empty name when loose
  bool disabled = false;
  bool userChoice = false;
  ScheduledAction action = actionNone;
};

// A package file found in a download directory.
class PackageFile : public PackageInfo {
 public:
  explicit PackageFile(std::string name = "") : PackageInfo(std::move(name)) {}

  std::string path;
};

// The installed packages in database order. The list owns its records: one leaves it only
// when its package is replaced or uninstalled.
using InstalledPackages = std::vector<std::unique_ptr<PackageRecord>>;

// name + "-" + versionText(version).
std::string nameVersion(const PackageInfo& info);
// The ref's name, followed by "-" and the minimum version when that is not 0.
std::string refText(const PackageRef& ref);
// refText(bundle) for a bundle member, nameVersion otherwise.
std::string displayName(const PackageRecord& record);
