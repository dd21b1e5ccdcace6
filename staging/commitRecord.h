// The commit record: what a commit is about to do on flash, kept in one small file there, so
// that a commit cut short by a power loss is carried out to its end at the next start. The
// same file, left empty, marks a run whose staged files may still lie on flash.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "staging/manifest.h"

// Where the record says a move's source is, given its target and change; null leaves the move
// out. Without one, every move's own source.
using RecordedSource = std::function<const std::string*(const std::string& target, const Change& change)>;

// The record's text for changes (removals, links and moves; other kinds are left out).
// Targets come in key order, so each line carries only what differs from the line before,
// and a source only what differs from its target: a few bytes more than the file names.
// write takes the text a line at a time: a commit of thousands of files never holds it whole.
void encodeCommitRecord(const Manifest& changes, const RecordedSource& sourceOf,
                        const std::function<void(std::string_view)>& write);
// The whole text.
std::string encodeCommitRecord(const Manifest& changes, const RecordedSource& sourceOf = nullptr);
// Adds the changes of a record's text. Silent; false (and nothing added) for a text that is
// not one whole record: empty, cut short or damaged.
bool decodeCommitRecord(std::string_view text, Manifest& changes);

// Leaves the empty record before the run's first staged file, once per Manifest, so that a
// run that dies before its commit has its temporary files swept at the next start. Silent: a
// flash without a database directory gets no mark.
void markStaging(Manifest& manifest);
// The run is done with its Manifest: the mark goes, unless a saved Manifest still refers to
// staged files. Silent.
void finishStaging(Manifest& manifest);
// The record of a commit carried out goes; its empty form stays as the mark while a saved
// Manifest other than the one committed (isSaved) refers to staged files. Returns whether
// the mark stays. Silent.
bool endCommitRecord(bool isSaved);
// Whether a saved Manifest ("/ram/MANIFEST") is waiting for "--commit" or "--cancel".
bool hasSavedManifest();
