// The state of one run: the facts the entry read of the device, and the installed packages
// that the run admits against and changes. It sits in the engine, the lowest layer that uses
// both halves: admission judges by the facts, the transaction and the scheduled-action pass
// change the list. Below it, the database reader fills only the list and the listing only
// reads it; the entry above creates the state and lends it to the mode it runs.
#pragma once

#include "records/record.h"
#include "platform/deviceFacts.h"

struct InstallerState {
  platform::DeviceFacts facts;
  InstalledPackages installed;
};
