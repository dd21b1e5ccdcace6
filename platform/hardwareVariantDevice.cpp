// The device's own answer: its PowerPC processor version register and, where that is not
// enough, the flash driver.
#include <fcntl.h>
#include <sys/ioctl.h>

#include "platform/device.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "platform/hardwareVariant.h"

#if !defined(__powerpc__) && !defined(__PPC__)
#error "the device build needs a PowerPC compiler"
#endif

namespace platform {
namespace {

uint32_t processorVersion() {
  uint32_t pvr;
  // SPR 287; Linux emulates the read for user programs.
  asm volatile("mfspr %0, 287" : "=r"(pvr));
  return pvr;
}

FlashAnswer askFlashDriver() {
  FlashAnswer answer;
  UniqueFd flash(fs().open(flashDevicePath, O_RDONLY));
  if (!flash.isOpen()) return answer;
  answer.opened = true;
  answer.result = ::ioctl(flash.get(), kFlashBoardRequest, 0);
  return answer;
}

}  // namespace

int hardwareVariant() {
  uint32_t pvr = processorVersion();
  return hardwareVariantOf(pvr, flashDecidesVariant(pvr) ? askFlashDriver() : FlashAnswer{});
}

}  // namespace platform
