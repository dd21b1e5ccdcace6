// The progress line of pkgtool's long commands.
#include "tools/pkgtool/progressLine.h"

#include <unistd.h>

#include <cstdio>

namespace pkgtool {

ProgressLine::ProgressLine(std::string lead) : lead(std::move(lead)), isTerminal(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::show(const std::string& text) {
  if (!isTerminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (isShown && now - lastShown < std::chrono::milliseconds(100)) return;
  lastShown = now;
  isShown = true;
  // Back to the line's start, the new text, and the rest of a longer old text erased.
  std::fprintf(stderr, "\r%s%s\033[K", lead.c_str(), text.c_str());
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!isShown) return;
  isShown = false;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

std::string sizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= (uint64_t{1} << 30)) std::snprintf(text, sizeof text, "%.1f GiB", bytes / double(uint64_t{1} << 30));
  else if (bytes >= (uint64_t{1} << 20)) std::snprintf(text, sizeof text, "%.1f MiB", bytes / double(1 << 20));
  else if (bytes >= 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

}  // namespace pkgtool
