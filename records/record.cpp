// Text forms of versions and records, and the process-wide state.
#include "records/record.h"

#include "platform/device.h"

std::string versionText(PackedVersion version) { return platform::formatPackedVersion(version); }

// actionNone and any code without a case yield an empty word.
const char* actionWord(ScheduledAction action) {
  switch (action) {
    case actionUninstall: return "uninstall";
    case actionEnable: return "enable";
    case actionDisable: return "disable";
    default: return "";
  }
}

std::string nameVersion(const PackageInfo& info) { return info.name + "-" + versionText(info.version); }

// maxVersion and tag never appear in the text.
std::string refText(const PackageRef& ref) {
  if (ref.minVersion == 0) return ref.name;
  return ref.name + "-" + versionText(ref.minVersion);
}

// A bundle member is named after its bundle: with a bundle ref of system at 7.2beta1 it shows
// "system-7.2beta1".
std::string displayName(const PackageRecord& record) {
  return record.bundle.name.empty() ? nameVersion(record) : refText(record.bundle);
}
