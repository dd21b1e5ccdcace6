// The console of one run: the sink its text goes to, the progress line shown at the bottom
// and every message kept for the post-log. The entry creates it and lends it to whatever reports.
#pragma once

#include <string>
#include <vector>

#include "platform/outputSink.h"

struct Console {
  explicit Console(platform::OutputSink& out, bool quiet = false) : out(out), quiet(quiet) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  platform::OutputSink& out;  // borrowed; outlives the console
  bool quiet;                 // "-q": nothing is printed and nothing is collected
  std::string progressLine;   // the line shown at the bottom; empty when none is shown
  std::vector<std::string> messages;  // every message of the run, in order, for the post-log
  bool postLogReserved = false;       // preloadPostLog reserved the file during this run
};
