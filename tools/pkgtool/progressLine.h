// A line on standard error that shows how far a long command has come, redrawn in place at
// most ten times a second, and only on a terminal: logs and pipes get none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pkgtool {

class ProgressLine {
 public:
  // lead: what the line begins with ("pkgtool build: ").
  explicit ProgressLine(std::string lead);
  // Clears the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows text after the lead, unless the last one was shown less than a tenth of a second ago.
  void show(const std::string& text);
  // Takes the line away, so that what follows starts on a clean line.
  void clear();

 private:
  std::string lead;
  bool isTerminal = false;
  bool isShown = false;
  std::chrono::steady_clock::time_point lastShown;
};

// "1.5 GiB", "12.0 MiB", "300 bytes".
std::string sizeText(uint64_t bytes);

}  // namespace pkgtool
