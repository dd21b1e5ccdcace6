// The post-log "/flash/postlog": the messages of the install runs, kept on flash.
#pragma once

#include "records/record.h"

// Keeps the existing log's complete lines in state.messages and reserves the file.
void preloadPostLog(InstallerState& state);
// Writes the collected messages: rewrites a reserved log, otherwise appends. Silent.
void writePostLog(InstallerState& state);
// Forgets a reservation made earlier in this process (tests play several runs in one process).
void forgetPostLogReservation();
