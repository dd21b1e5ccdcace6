// Carrying out a Manifest, and finishing a commit that a power loss cut short.
#pragma once

#include "staging/commitSpinner.h"
#include "staging/manifest.h"

enum class CommitResult {
  complete,    // every change was carried out
  incomplete,  // a change could not be (reported); the others were carried out
  refused,     // nothing was changed and the Manifest was discarded (reported)
};

// Carries out every change: removals, links, then moves. Before the first change it checks
// every change against the tree as it will be (a directory in the way that the removals do
// not empty, a file or link in the middle of a path, a name too long) and copies what waits
// on another file system beside its target; a change that would fail refuses the whole
// commit. Then the commit record goes on flash and one sync makes it and the staged data
// durable; the last change is followed by the record's removal and a sync. Prints only the
// system errors ("rename", "symlink", the record's path) and the spinner (may be null)
// while it copies.
CommitResult commitManifest(Manifest& manifest, CommitSpinner* spinner);
// Carries out to its end a commit that was cut short, from its record on flash. The record
// stays until the caller is done with what the dead run left (endCommitRecord): cut short
// again, it is carried out again. Silent; false when there was no whole record.
bool completeInterruptedCommit();
