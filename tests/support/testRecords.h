// Test helpers for the engine's unit tests: small installed sets built in memory.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/installerState.h"
#include "records/record.h"

namespace enginetest {

constexpr PackedVersion v(unsigned major, unsigned minor, unsigned number = 0, char kind = 'f') {
  return (major << 24) | (minor << 16) | (static_cast<unsigned>(kind) << 8) | number;
}

inline PackageRef ref(std::string name, PackedVersion minVersion = 0, PackedVersion maxVersion = 0,
                      int32_t tag = 0) {
  return PackageRef{std::move(name), minVersion, maxVersion, tag};
}

// Appends an installed record (version 1.0, build time 100 unless changed) and returns it.
inline PackageRecord& install(InstallerState& state, std::string name, PackedVersion version = v(1, 0),
                              uint32_t buildTime = 100) {
  auto record = std::make_unique<PackageRecord>(std::move(name));
  record->version = version;
  record->buildTime = buildTime;
  state.installed.push_back(std::move(record));
  return *state.installed.back();
}

inline std::vector<std::string> names(const std::vector<PackageInfo*>& list) {
  std::vector<std::string> out;
  for (const PackageInfo* p : list) out.push_back(p->name);
  return out;
}

}  // namespace enginetest
