// Host answers to the device queries, taken from environment variables. The hardware variant
// has a device side of its own (hardwareVariantDevice.cpp).
#include "platform/device.h"
#include "platform/deviceEnvironment.h"

#include <sys/times.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

// strtoull with base 0 takes decimal, 0x-hex and, with a leading 0, octal ("010" gives 8); an
// empty or unset variable gives fallback.
uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  // errno catches a value too big for unsigned long long (ERANGE); end must reach the terminator,
  // so "12abc" gives fallback.
  if (errno != 0 || *end != '\0') return fallback;
  return value;
}

uint8_t loadModeRecordFlag() { return environmentNumber("INSTALLER_FLAGGED_STATE", 0) != 0 ? 1 : 0; }

uint32_t minSystemVersion() {
  uint64_t value = environmentNumber("INSTALLER_MIN_SYSTEM_VERSION", 0);
  // Clamps to 32 bits: 0x1FFFFFFFF becomes 0xFFFFFFFF.
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

std::string formatPackedVersion(uint32_t version) {
  // Four bytes, high to low: 0x07106202 gives major 7, minor 16, kind 'b', number 2, hence
  // "7.16beta2"; 0x070F6603 has kind 'f' and gives "7.15.3".
  unsigned major = version >> 24, minor = (version >> 16) & 255, kind = (version >> 8) & 255, number = version & 255;
  char text[80];
  if (kind == 'f') {
    if (number != 0) std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, number);
    else std::snprintf(text, sizeof text, "%u.%u", major, minor);
  } else {
    // Any other kind, 0 included, adds no word: 0x07100000 gives "7.16".
    const char* word = kind == 'a' ? "alpha" : kind == 'b' ? "beta" : kind == 'c' ? "rc" : "";
    if (number != 0) std::snprintf(text, sizeof text, "%u.%u%s%u", major, minor, word, number);
    else std::snprintf(text, sizeof text, "%u.%u%s", major, minor, word);
  }
  return text;
}

std::string version2string(uint32_t version) { return formatPackedVersion(version); }

uint32_t ticks() {
  clock_t now = ::times(nullptr);
  if (now == static_cast<clock_t>(-1)) return 30000u - static_cast<uint32_t>(errno);
  // The cast and the sum wrap modulo 2^32.
  return static_cast<uint32_t>(now) + 30000u;
}

}  // namespace platform
