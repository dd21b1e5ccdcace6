// The turning bar a long commit shows while it copies files across file systems.
#pragma once

#include <cstdint>

#include "platform/outputSink.h"

// One character, moved on at most once per 20 ticks. Its text goes to the borrowed sink.
class CommitSpinner {
 public:
  explicit CommitSpinner(platform::OutputSink& out) : out(out) {}
  CommitSpinner(const CommitSpinner&) = delete;
  CommitSpinner& operator=(const CommitSpinner&) = delete;
  // Called after each copied block.
  void tick();

 private:
  platform::OutputSink& out;
  uint32_t lastTick = 0;
  unsigned index = 0;
};
