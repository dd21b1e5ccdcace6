// What a run knows of the device it works on: read once at the installer's entry and handed
// down, so that nothing below the entry asks the device, the environment or a marker file,
// and a test sets a fact by constructing it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fileSystem.h"

namespace platform {

struct DeviceFacts {
  int hardwareVariant = 0;          // 1..4, or 0 when the device has none (device.h)
  uint32_t minSystemVersion = 0;    // the lowest packed base-system version the device accepts
  bool isSecure = false;            // "/ram/SECURE" is there: only an Ed25519 signature counts
  bool isFlagged = false;           // the device-mode record says flagged state, as it was at start-up
  bool hasBootImageVariable = false;  // "bootimage" is set: a boot-image package's files stay unread
  std::string arch = "i386";        // "arch" when it is set (an empty value too)
  bool requiresBundleSignature = false;  // the program's build refuses bundles without a bundle signature
};

// The facts of the tree the run works on, asked after the root change: the secure marker is
// a file of that tree (read through files), and the flash driver that may tell the variant is
// its device. isFlagged and requiresBundleSignature are left to the entry: the mode record is
// read at start-up, before any option acts, and the bundle rule is a setting of the program's
// build. Silent.
DeviceFacts readDeviceFacts(FileSystem& files);

// Whether the environment variable "board" names the emulated board of the build farm
// ("qemu_p9"), which runs no installer.
bool isBoardWithoutInstaller();

}  // namespace platform
