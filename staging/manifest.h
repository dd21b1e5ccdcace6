// The Manifest: every change the installer decides on, keyed by target path, applied
// together at commit, thrown away by a discard, or saved for a later "--commit".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/outputSink.h"

// The kinds keep these numbers: never renumber them, and 2 is not a kind. The saved file
// names a kind by its letter ("M" for both moves, "L", "U").
enum class ChangeKind : uint32_t {
  move = 0,        // rename source to target
  stagedMove = 1,  // the same; source is a temporary file that belongs to this change
  link = 3,        // target becomes a symbolic link whose text is source
  remove = 4,      // target is removed (a directory one level deep)
};

struct Change {
  ChangeKind kind = ChangeKind::move;
  std::string source;

  bool operator==(const Change&) const = default;
};

// Ordered bytewise by target path; at most one pending change per target.
struct Manifest {
  std::map<std::string, Change> changes;

  bool empty() const { return changes.empty(); }
};

// Inserts or replaces the change for target; a replaced staged move deletes its temporary file at once.
void putChange(Manifest& manifest, const std::string& target, Change change);
// Removes the change pending for target, if any; a staged move deletes its temporary file.
void withdrawChange(Manifest& manifest, const std::string& target);
void stageMove(Manifest& manifest, const std::string& source, const std::string& target);
void stageLink(Manifest& manifest, const std::string& linkText, const std::string& target);

// Adds the changes of a saved Manifest file. Silent; false when the file cannot be opened
// or a line is malformed (changes read before it stay). A torn last line is ignored.
bool readManifest(Manifest& manifest, const std::string& path);
// Saves the Manifest atomically (temporary file, then rename). Silent; false on failure.
bool writeManifest(const Manifest& manifest, const std::string& path);
// The turning bar a long commit shows while it copies files across file systems: one
// character, moved on at most once per 20 ticks. Its text goes to the borrowed sink.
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

// Carries out every change: removals and links first, then moves. Prints only the
// "symlink" and "rename" system errors, and the spinner (may be null) while it copies.
// True when every change was carried out.
bool commitManifest(Manifest& manifest, CommitSpinner* spinner);
// Deletes the temporary files of staged moves and empties the Manifest.
void discardManifest(Manifest& manifest);
// Where a move across file systems copies its file before renaming it over target: one
// fixed name per directory, so a commit cut short leaves nothing another run cannot find.
std::string crossDeviceCopyPath(const std::string& target);
// Whether the changes leave enough free space on "/flash/boot" and "/flash".
bool hasSpaceFor(const Manifest& manifest);
