// Reading the device facts: the device queries, two environment variables and a marker file.
#include "platform/deviceFacts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/devicePaths.h"

namespace platform {

DeviceFacts readDeviceFacts(FileSystem& files) {
  DeviceFacts facts;
  facts.hardwareVariant = hardwareVariant();
  facts.minSystemVersion = minSystemVersion();
  struct stat st;
  facts.isSecure = files.stat(secureMarker, st) == 0;
  facts.hasBootImageVariable = std::getenv("bootimage") != nullptr;
  if (const char* arch = std::getenv("arch")) facts.arch = arch;
  return facts;
}

bool isBoardWithoutInstaller() {
  const char* board = std::getenv("board");
  return board && std::strcmp(board, "qemu_p9") == 0;
}

}  // namespace platform
