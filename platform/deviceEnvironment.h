// The host's device answers are environment variables; this reads one as a number.
#pragma once

#include <cstdint>

namespace platform {

// Decimal or 0x-hex; anything else (or unset) gives fallback.
uint64_t environmentNumber(const char* name, uint64_t fallback);

}  // namespace platform
