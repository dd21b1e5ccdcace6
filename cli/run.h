// The installer's run as a function of what it is given: the options, the device facts, the
// file system and the two output sinks. Every installer program's entry calls it
// (cli/entry.h); tests call it in process with a file system and sinks of their own.
#pragma once

#include "cli/options.h"
#include "platform/deviceFacts.h"
#include "platform/fileSystem.h"
#include "platform/outputSink.h"

// Runs the mode that options chose and returns the exit status. Every file access of the run
// goes to files (the process-wide seam, platform::fs(), answers with it while the run lasts);
// what the run prints goes to sinks. The root is the caller's: "--commit" and "--cancel" act
// on the root the process has, every other mode on the device tree the caller entered.
int runInstaller(const Options& options, const platform::DeviceFacts& facts, platform::FileSystem& files,
                 const platform::Sinks& sinks);
