// The Manifest: every change the installer decides on, keyed by target path, applied
// together at commit, thrown away by a discard, or saved for a later "--commit".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/stringArena.h"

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

// The pending changes by target path: at most one per target, read in bytewise order of the
// targets. It reads like a std::map<std::string, Change> (iteration gives a target and its
// change, decoded into the iterator; changes are put through try_emplace or insert_or_assign),
// but holds every change as one record in an arena: a package of thousands of files costs a
// few dozen bytes per file, not a tree node and two strings. A target's directory is kept
// once, and a source as the part that differs from its target's start (a temporary file
// beside its target costs its short name).
class ChangeMap {
 public:
  struct Item {
    std::string first;  // target
    Change second;
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = const Item*;
    using reference = const Item&;

    iterator() = default;
    // The item is decoded into the iterator's own strings, which a walk reuses from one change
    // to the next: a commit walks its changes a dozen times. It stands until the iterator
    // moves on.
    const Item& operator*() const {
      if (decoded != entry) {
        map->decodeInto(entry, item);
        decoded = entry;
      }
      return item;
    }
    const Item* operator->() const { return &**this; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return entry == other.entry; }

   private:
    friend class ChangeMap;
    iterator(const ChangeMap* map, uint32_t entry, size_t position) : map(map), entry(entry), position(position) {}
    const ChangeMap* map = nullptr;
    uint32_t entry = noEntry;
    size_t position = unknownPosition;  // in the ordered list; unknown for an iterator from find
    mutable Item item;
    mutable uint32_t decoded = noEntry;
  };
  using const_iterator = iterator;

  // What extract() takes out: empty when there was no change for the target.
  struct Node {
    bool found = false;
    Change change;
    explicit operator bool() const { return found; }
    Change& mapped() { return change; }
  };

  ChangeMap() = default;
  ChangeMap(std::initializer_list<std::pair<const std::string, Change>> items);

  // Inserts when target has no change; the bool tells whether it did.
  std::pair<iterator, bool> try_emplace(std::string_view target, const Change& change);
  void insert_or_assign(std::string_view target, const Change& change);
  iterator find(std::string_view target) const;
  size_t count(std::string_view target) const { return find(target) != end() ? 1 : 0; }
  // The change for target, which must be there.
  Change at(std::string_view target) const { return itemAt(findEntry(target)).second; }
  // The kind of the change for target, if there is one.
  std::optional<ChangeKind> kindAt(std::string_view target) const;
  // The first target not below target.
  iterator lower_bound(std::string_view target) const;
  // Erasing leaves every other iterator valid (an ordered walk may erase as it goes).
  void erase(iterator it);
  size_t erase(std::string_view target);
  Node extract(std::string_view target);

  iterator begin() const;
  iterator end() const { return iterator(this, noEntry, 0); }
  size_t size() const { return live; }
  bool empty() const { return live == 0; }
  void clear();

  // Bytes of memory the changes hold (for the bound on what a package may stage).
  size_t memoryBytes() const;

  bool operator==(const ChangeMap& other) const;
  bool operator==(const std::map<std::string, Change>& other) const;

 private:
  static constexpr uint32_t noEntry = UINT32_MAX;
  static constexpr size_t unknownPosition = SIZE_MAX;
  static constexpr uint32_t freeSlot = UINT32_MAX;
  static constexpr uint32_t erasedSlot = UINT32_MAX - 1;

  // An entry is one record in the arena: the number of the target's directory with the
  // change's kind, the length of the rest of the target and the rest, then how many bytes the
  // source shares with the start of the target and the source's other bytes (a staged file's
  // temporary name, "tmp" and six letters, packed in five bytes).
  // A target is kept as its directory (the part up to its last '/'), stored once for all the
  // targets in it, and the rest: thousands of files in a few directories cost their names.
  struct Target {
    uint32_t directory = noEntry;  // noEntry: a directory no target is in
    std::string_view name;
  };
  Target split(std::string_view target) const;
  Target targetOf(uint32_t entry) const;
  std::string_view directoryOf(uint32_t directory) const { return directories.get(directoryHandles[directory]); }
  // Adds dir, which split found no number for, and returns its number.
  uint32_t addDirectory(std::string_view dir);
  // Bytewise order of whole targets.
  bool isBefore(uint32_t a, uint32_t b) const;
  bool isBefore(uint32_t entry, std::string_view target) const;
  Item itemAt(uint32_t entry) const;
  void decodeInto(uint32_t entry, Item& item) const;
  ChangeKind kindOf(uint32_t entry) const;
  // The record of change at target.
  uint32_t recordOf(const Target& target, const Change& change);
  uint32_t findEntry(std::string_view target) const;
  static size_t hashOf(const Target& target);
  // The slot of target's entry, or the free slot where it would go.
  size_t slotOf(const Target& target) const;
  void growDirectories();
  void grow();
  // Sorts the live entries by target when entries were added since the last time.
  void order() const;
  size_t positionOf(uint32_t entry) const;
  uint32_t firstLiveFrom(size_t position, size_t* found) const;

  // Slots in blocks of 16 KiB: a table that grows frees blocks that the next blocks of the
  // arena and the file list take again, where one large array would leave a hole of its old
  // size in the heap at every growth.
  class SlotTable {
   public:
    uint32_t& operator[](size_t i) { return blocks[i / blockSlots][i % blockSlots]; }
    uint32_t operator[](size_t i) const { return blocks[i / blockSlots][i % blockSlots]; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // n slots of value; the old ones go first.
    void assign(size_t n, uint32_t value) {
      blocks.clear();
      count = n;
      for (size_t left = n; left > 0;) {
        const size_t k = left < blockSlots ? left : blockSlots;
        blocks.emplace_back(new uint32_t[k]);
        std::fill_n(blocks.back().get(), k, value);
        left -= k;
      }
    }
    void clear() {
      blocks.clear();
      blocks.shrink_to_fit();
      count = 0;
    }
    size_t memoryBytes() const { return count * sizeof(uint32_t) + blocks.capacity() * sizeof(blocks[0]); }

   private:
    static constexpr size_t blockSlots = 4096;
    std::vector<std::unique_ptr<uint32_t[]>> blocks;
    size_t count = 0;
  };

  StringArena arena;
  StringArena directories;
  std::vector<uint32_t> directoryHandles;  // by number
  SlotTable directorySlots;                // open addressing over numbers by name; a power of two in size
  // Entries (their records' handles) in blocks of a fixed count: growing never copies them,
  // nor holds room for as many again as a doubling vector would. An erased entry keeps its
  // record, marked in a bit of its own.
  class EntryBlocks {
   public:
    uint32_t& operator[](size_t index) { return blocks[index / blockEntries][index % blockEntries]; }
    uint32_t operator[](size_t index) const { return blocks[index / blockEntries][index % blockEntries]; }
    bool isErased(size_t index) const { return erased[index / 64] >> (index % 64) & 1; }
    void erase(size_t index) { erased[index / 64] |= uint64_t{1} << (index % 64); }
    size_t size() const { return count; }
    size_t memoryBytes() const {
      return blocks.capacity() * sizeof(blocks[0]) + blocks.size() * blockEntries * sizeof(uint32_t) +
             erased.capacity() * sizeof(uint64_t);
    }
    void push_back(uint32_t record) {
      if (count % blockEntries == 0) {
        blocks.emplace_back().reserve(blockEntries);
        erased.resize(erased.size() + blockEntries / 64);
      }
      blocks.back().push_back(record);
      ++count;
    }
    void clear() {
      blocks.clear();
      blocks.shrink_to_fit();
      erased.clear();
      erased.shrink_to_fit();
      count = 0;
    }

   private:
    static constexpr size_t blockEntries = 1024;
    std::vector<std::vector<uint32_t>> blocks;
    std::vector<uint64_t> erased;
    size_t count = 0;
  };
  EntryBlocks entries;
  SlotTable slots;              // open addressing over entries by target
  size_t used = 0;              // slots not free (live entries and erased marks)
  size_t live = 0;
  mutable std::vector<uint32_t> ordered;  // entries by target; erased ones are skipped
  mutable bool isOrdered = true;
};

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
// system errors ("rename", "symlink", the record's path), on errors (standard error in the
// program), and the spinner (may be null) while it copies.
CommitResult commitManifest(Manifest& manifest, platform::OutputSink& errors, CommitSpinner* spinner);
// Carries out to its end a commit that was cut short, from its record on flash. The record
// stays until the caller is done with what the dead run left (endCommitRecord): cut short
// again, it is carried out again. Prints only the system error of a change that fails, on
// errors; false when there was no whole record.
bool completeInterruptedCommit(platform::OutputSink& errors);
// Deletes the temporary files of staged moves and empties the Manifest.
void discardManifest(Manifest& manifest);
// Whether the changes leave enough free space on "/flash/boot" and "/flash".
bool hasSpaceFor(const Manifest& manifest);
