// The device's hardware variant from its processor version register (PVR) and, for the two
// processors that come on more than one board, the flash driver's answer. Pure, so the
// table is tested on any machine; only the device build reads the register and the driver.
#pragma once

#include <cstdint>

namespace platform {

// What the flash driver said when asked (ioctl on "/dev/flash").
struct FlashAnswer {
  bool opened = false;  // false: "/dev/flash" could not be opened
  int result = -1;      // the ioctl's return value; -1 when it failed
};

// The ioctl request that asks the flash driver which board it sits on.
constexpr unsigned long kFlashBoardRequest = 0x2000462B;

// True when pvr belongs to a processor whose variant only the flash driver can tell.
bool flashDecidesVariant(uint32_t pvr);

// The variant 1..4, or 0 for none. flash matters only when flashDecidesVariant(pvr).
int hardwareVariantOf(uint32_t pvr, const FlashAnswer& flash);

}  // namespace platform
