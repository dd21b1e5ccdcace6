// Standard output and standard error as sinks, and the form of a system error.
#include "platform/outputSink.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

void StandardOutputSink::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StandardOutputSink::flush() { std::fflush(stdout); }

void StandardErrorSink::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void StandardErrorSink::flush() { std::fflush(stderr); }

void writeSystemError(OutputSink& sink, const char* call, int error) {
  sink.write(std::string(call) + ": " + std::strerror(error) + "\n");
}

}  // namespace platform
