// Standard output as a sink.
#include "platform/outputSink.h"

#include <cstdio>

namespace platform {

void StandardOutputSink::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StandardOutputSink::flush() { std::fflush(stdout); }

}  // namespace platform
