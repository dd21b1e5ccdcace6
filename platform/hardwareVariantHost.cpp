// A host has no processor version register of the device's kind: the variant comes from
// INSTALLER_HW_VARIANT.
#include "platform/device.h"
#include "platform/deviceEnvironment.h"

namespace platform {

int hardwareVariant() {
  uint64_t value = environmentNumber("INSTALLER_HW_VARIANT", 0);
  return value >= 1 && value <= 4 ? static_cast<int>(value) : 0;
}

}  // namespace platform
