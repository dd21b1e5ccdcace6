// The console of one run: the two sinks its text goes to, the progress line shown at the
// bottom and every message kept for the post-log. The run creates it and lends it to whatever
// reports.
#pragma once

#include <string>
#include <vector>

#include "platform/outputSink.h"

struct Console {
  explicit Console(const platform::Sinks& sinks, bool quiet = false) : out(sinks.out), err(sinks.err), quiet(quiet) {}
  // A console whose standard error is its standard output, for code that prints only messages.
  explicit Console(platform::OutputSink& out, bool quiet = false) : out(out), err(out), quiet(quiet) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  platform::OutputSink& out;  // standard output: messages, the progress line, the listing; borrowed
  platform::OutputSink& err;  // standard error: system errors, which "-q" does not silence; borrowed
  bool quiet;                 // "-q": no message is printed and none is collected
  std::string progressLine;   // the line shown at the bottom; empty when none is shown
  std::vector<std::string> messages;  // every message of the run, in order, for the post-log
  bool postLogReserved = false;       // preloadPostLog reserved the file during this run
};
