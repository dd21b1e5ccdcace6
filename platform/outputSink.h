// Where the installer's text goes: standard output and standard error in the program,
// strings in tests. The entry owns the sinks and lends them to the run.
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

// Standard output through the C stream, buffered as the stream is until a flush.
class StandardOutputSink : public OutputSink {
 public:
  void write(std::string_view text) override;
  void flush() override;
};

// Standard error through the C stream, which is unbuffered: each write reaches it at once.
class StandardErrorSink : public OutputSink {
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

// The two streams of a run: out for what the installer prints on standard output, err for
// what it prints on standard error. Borrowed; both outlive the run.
struct Sinks {
  OutputSink& out;
  OutputSink& err;
};

// A failed call's system error, as the C library's perror prints it: "<call>: <the text of
// error>" and a newline, in one write.
void writeSystemError(OutputSink& sink, const char* call, int error);

}  // namespace platform
