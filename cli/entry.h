// The entry every installer program's main calls, on the file system the program gives: the
// installer on the process's own files, its test and benchmark copies on files that cut a run
// short or count what it writes.
#pragma once

#include "platform/fileSystem.h"

// Reads the device's mode record, parses argv[1..], prints what the options call for, enters
// the root when the mode acts on one, reads the device facts and runs (cli/run.h) with
// standard output and standard error as the sinks. requiresBundleSignature is the program's
// build setting (bundles without a bundle signature are refused). Returns the exit status.
int installerMain(int argc, char** argv, platform::FileSystem& files, bool requiresBundleSignature);
