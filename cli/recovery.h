// What a run that died left behind, finished before the next run reads anything: the start-up
// step of every mode that opens the database, and of "--commit" and "--cancel".
#pragma once

#include <string>

#include "platform/outputSink.h"

// Carries out to its end a commit that was cut short (its record is on flash), then deletes
// the temporary files of a run that never reached its commit: the installer's temporary
// files under "/flash" and in "/ram" and "/tmp", the kept copy of a package read from
// standard input and a saved Manifest half written. A temporary file that the saved Manifest
// still refers to, or that an installed package lists, stays. Prints only the system error of
// a change of the cut commit that fails, on errors. Costs one failed lstat when no run left
// anything.
void recoverInterruptedRun(platform::OutputSink& errors);

// Whether the name is the installer's temporary-file pattern: "tmp" and six letters or digits.
bool isTemporaryName(const std::string& path);
