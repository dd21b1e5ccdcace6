// The Manifest: every change the installer decides on, keyed by target path, applied
// together at commit (staging/commit.h), thrown away by a discard, or saved for a later
// "--commit" (staging/manifestFile.h).
#pragma once

#include <string>

#include "staging/changeMap.h"

// Where the last walk for a staged file's temporary directory ended (staging/stagedFile.cpp).
struct TemporaryDirectoryMemo {
  std::string dir;
  std::string deepest;
};

// Ordered bytewise by target path; at most one pending change per target.
struct Manifest {
  ChangeMap changes;
  TemporaryDirectoryMemo temporaryDirectoryMemo;
  // The run's mark (an empty commit record, commitRecord.h) was put on flash for this Manifest.
  bool isMarked = false;
  // Read from the saved file: its staged files are the saved run's, not another pending one's.
  bool isSaved = false;

  bool empty() const { return changes.empty(); }
};

// Inserts or replaces the change for target; a replaced staged move deletes its temporary file at once.
void putChange(Manifest& manifest, const std::string& target, Change change);
// Removes the change pending for target, if any; a staged move deletes its temporary file.
void withdrawChange(Manifest& manifest, const std::string& target);
// Stages target as a symbolic link whose text is linkText.
void stageLink(Manifest& manifest, const std::string& linkText, const std::string& target);

// Deletes the temporary files of staged moves and empties the Manifest.
void discardManifest(Manifest& manifest);
