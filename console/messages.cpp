// Console messages and the progress line.
#include "console/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void wipeProgressLine() {
  std::fputs("\r", stdout);
  for (int i = 0; i < 79; ++i) std::fputc(' ', stdout);
  std::fputs("\r", stdout);
  std::fflush(stdout);
}

}  // namespace

void message(InstallerState& state, const char* prefix, const char* format, va_list args) {
  char formatted[256];
  std::vsnprintf(formatted, sizeof formatted, format, args);
  if (state.quiet) return;
  std::string text = prefix ? std::string(prefix) + formatted : std::string(formatted);
  if (!state.progressLine.empty()) wipeProgressLine();
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (!state.progressLine.empty()) {
    std::fputs(state.progressLine.c_str(), stdout);
    std::fflush(stdout);
  }
  state.messages.push_back(std::move(text));
}

void info(InstallerState& state, const char* format, ...) {
  setProgressLine(state, "");
  va_list args;
  va_start(args, format);
  message(state, nullptr, format, args);
  va_end(args);
}

void warning(InstallerState& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  message(state, "WARNING: ", format, args);
  va_end(args);
}

void error(InstallerState& state, const char* format, ...) {
  setProgressLine(state, "");
  va_list args;
  va_start(args, format);
  message(state, "ERROR: ", format, args);
  va_end(args);
}

void setProgressLine(InstallerState& state, const std::string& text) {
  if (state.quiet || text == state.progressLine) return;
  std::fputs("\x1b[?25l\r", stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  for (size_t i = text.size(); i < state.progressLine.size(); ++i) std::fputc(' ', stdout);
  std::fputs("\r\x1b[?25h", stdout);
  std::fflush(stdout);
  state.progressLine = text;
}

std::string installProgressLine(const PackageRecord& record, uint32_t position, uint32_t total) {
  std::string line = "installing ";
  if (record.disabled && record.bundle.name.empty()) line += " (disabled) ";
  line += displayName(record);
  line += " [";
  // A name too long for the bar leaves no room rather than a negative width; a position
  // past the end is drawn as a full bar, and a total of 0 (a wrapped length) as an empty one.
  uint64_t width = line.size() < 76 ? 76 - line.size() : 0;
  uint64_t filled = 0;
  if (total != 0) filled = (static_cast<uint64_t>(std::min(position, total)) * width) / total;
  line.append(filled, '#');
  line.append(width - filled, ' ');
  line += ']';
  return line;
}

void showInstallProgress(const PackageRecord& record, uint32_t position, uint32_t total) {
  setProgressLine(InstallerState::instance(), installProgressLine(record, position, total));
}

void reportWriteFailure(const PackageRecord& record, const char* label) {
  int err = errno;
  std::string name = displayName(record);
  InstallerState& state = InstallerState::instance();
  if (err == ENOSPC) error(state, "installation of %s failed: disk is too small", name.c_str());
  else if (err == EIO) error(state, "installation of %s failed: disk error", name.c_str());
  else error(state, "installation of %s failed: could not create %s: %s", name.c_str(), label, std::strerror(err));
}

void reportBrokenPackage(const PackageRecord& record) {
  error(InstallerState::instance(), "installation of %s failed: broken package", displayName(record).c_str());
}
