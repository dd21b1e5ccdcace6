// Where the installer's console text goes: standard output in the program, a string in tests.
// The run owns its sink and lends it to the console and the commit spinner.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Receives text in the order it is shown. Output errors are not reported: a console that
// cannot be written has nobody to tell.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view text) = 0;
  // Hands everything written so far to the reader now (a progress line must show at once).
  virtual void flush() = 0;
};

// Standard output through the C stream, so text keeps its order with the few fixed lines
// the entry prints there itself.
class StandardOutputSink : public OutputSink {
 public:
  void write(std::string_view text) override;
  void flush() override;
};

// Keeps everything written, for tests to compare.
class StringSink : public OutputSink {
 public:
  void write(std::string_view more) override { text.append(more); }
  void flush() override {}

  std::string text;
};

}  // namespace platform
