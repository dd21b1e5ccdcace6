/*
 * Maps a processor version register value to a variant number: two processor models defer to the
 * flash driver's answer, and every other value is judged by the register's upper half.
 */
#include "platform/hardwareVariant.h"

namespace platform {

bool flashDecidesVariant(uint32_t pvr) {
  uint32_t model = pvr & 0xFFFFFF00u;
  return model == 0x80211000u || model == 0x80212100u;
}

int hardwareVariantOf(uint32_t pvr, const FlashAnswer& flash) {
  if (flashDecidesVariant(pvr)) {
    if (!flash.opened) return 4;
    // A failed query returns -1, which has the bit set.
    return (static_cast<unsigned>(flash.result) & 0x10u) != 0 ? 2 : 4;
  }
  uint32_t version = pvr >> 16;
  uint32_t low = version & 0xFF;
  // The low byte is tested before the whole upper half, so 0x13830000 gives 1.
  if (low == 0x83 || low == 0x84 || low == 0x85) return 1;
  if (low == 0x20 || low == 0x21) return 2;
  if (version == 0x1302) return 3;
  return 0;
}

}  // namespace platform
