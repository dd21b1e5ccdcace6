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
  // The run's mark (an empty commit record, commitRecord.h) was put on flash for this Manifest.
  bool isMarked = false;
  // Read from the saved file: its staged files are the saved run's, not another pending one's.
  bool isSaved = false;

  bool empty() const { return changes.empty(); }
};

// Where an upgrade run with "--safe" leaves its Manifest for "--commit" or "--cancel".
inline constexpr const char* savedManifestPath = "/ram/MANIFEST";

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
// Deletes the temporary files of staged moves and empties the Manifest.
void discardManifest(Manifest& manifest);
// Whether the changes leave enough free space on "/flash/boot" and "/flash".
bool hasSpaceFor(const Manifest& manifest);
