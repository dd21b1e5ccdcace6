// Console messages and the progress line.
#include "console/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void wipeProgressLine(platform::OutputSink& out) {
  // The carriage return, 79 spaces and another carriage return blank up to 79 columns and leave
  // the cursor at column 0.
  out.write("\r" + std::string(79, ' ') + "\r");
  out.flush();
}

}  // namespace

void message(Console& console, const char* prefix, const char* format, va_list args) {
  char formatted[256];
  // Formatting comes before the quiet check, and text beyond 255 characters is cut. A quiet
  // console neither prints nor collects the message.
  std::vsnprintf(formatted, sizeof formatted, format, args);
  if (console.quiet) return;
  std::string text = prefix ? std::string(prefix) + formatted : std::string(formatted);
  // A visible progress line is wiped, the message is printed, and the line is redrawn below it.
  // The collected text has its prefix but no newline.
  if (!console.progressLine.empty()) wipeProgressLine(console.out);
  console.out.write(text);
  console.out.write("\n");
  console.out.flush();
  if (!console.progressLine.empty()) {
    console.out.write(console.progressLine.c_str());  // as a C string: up to a NUL, as it was drawn
    console.out.flush();
  }
  console.messages.push_back(std::move(text));
}

void info(Console& console, const char* format, ...) {
  // Clearing the progress line first means message finds it empty and does not redraw it. warning
  // skips this, so its line appears above the bar.
  setProgressLine(console, "");
  va_list args;
  va_start(args, format);
  message(console, nullptr, format, args);
  va_end(args);
}

void warning(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  message(console, "WARNING: ", format, args);
  va_end(args);
}

void error(Console& console, const char* format, ...) {
  setProgressLine(console, "");
  va_list args;
  va_start(args, format);
  message(console, "ERROR: ", format, args);
  va_end(args);
}

void setProgressLine(Console& console, const std::string& text) {
  // An unchanged text is not redrawn. The cursor is hidden while drawing. A shorter text is padded
  // so it covers the old one: 20 characters replaced by 12 need 8 spaces.
  if (console.quiet || text == console.progressLine) return;
  console.out.write("\x1b[?25l\r");
  console.out.write(text);
  if (text.size() < console.progressLine.size()) {
    console.out.write(std::string(console.progressLine.size() - text.size(), ' '));
  }
  console.out.write("\r\x1b[?25h");
  console.out.flush();
  console.progressLine = text;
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
  // The product is taken in 64 bits so position times width cannot overflow.
  if (total != 0) filled = (static_cast<uint64_t>(std::min(position, total)) * width) / total;
  line.append(filled, '#');
  line.append(width - filled, ' ');
  line += ']';
  return line;
}

void showInstallProgress(Console& console, const PackageRecord& record, uint32_t position, uint32_t total) {
  setProgressLine(console, installProgressLine(record, position, total));
}

void reportWriteFailure(Console& console, const PackageRecord& record, const char* label) {
  // errno is read before the name is built, so later calls cannot change which message is chosen.
  int err = errno;
  std::string name = displayName(record);
  if (err == ENOSPC) error(console, "installation of %s failed: disk is too small", name.c_str());
  else if (err == EIO) error(console, "installation of %s failed: disk error", name.c_str());
  else error(console, "installation of %s failed: could not create %s: %s", name.c_str(), label, std::strerror(err));
}

void reportBrokenPackage(Console& console, const PackageRecord& record) {
  error(console, "installation of %s failed: broken package", displayName(record).c_str());
}
