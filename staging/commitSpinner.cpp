// The commit's turning bar.
#include "staging/commitSpinner.h"

#include <string_view>

#include "platform/device.h"

void CommitSpinner::tick() {
  static const char turns[] = "|/-\\";
  uint32_t now = platform::ticks();
  if (lastTick == 0) {
    lastTick = now;
  } else if (now - lastTick > 20) {
    lastTick += 20;  // catches up after a stall one step per call
    out.write("\b");
  } else {
    return;
  }
  out.write(std::string_view(&turns[index], 1));
  index = (index + 1) % 4;
  out.flush();
}
