// What the device itself answers: its mode record, accepted system version, hardware
// variant and tick counter. On a host build the answers come from environment variables.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// First byte of the device-mode record: non-zero when the router is in flagged state.
// Host: INSTALLER_FLAGGED_STATE, a non-zero integer meaning flagged.
uint8_t loadModeRecordFlag();

// Lowest packed base-system version the device accepts.
// Host: INSTALLER_MIN_SYSTEM_VERSION, decimal or 0x-hex; unset means 0.
uint32_t minSystemVersion();

// Hardware variant 1..4, or 0 when the device has none.
// Host: INSTALLER_HW_VARIANT, 1..4; anything else means none.
int hardwareVariant();

// Text of a packed version as the system library writes it (on a host, the installer's own form).
std::string version2string(uint32_t version);

// The installer's own text form of a packed version ("7.16beta2", "7.15.3").
std::string formatPackedVersion(uint32_t version);

// Kernel tick count since boot plus 30000 (30000 - errno when the clock cannot be read).
uint32_t ticks();

}  // namespace platform
