// The Manifest's changes by target: entries in insertion order, an open-addressing table to
// find a target, and an ordered list of entries built when the changes are next walked.
#include "staging/changeMap.h"

#include <algorithm>
#include <functional>

namespace {

size_t hashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Writes n seven bits at a time, lowest first, with the top bit set on every byte but the last;
// 300 becomes 0xAC 0x02, and any n below 128 takes one byte.
void appendNumber(std::string& out, size_t n) {
  for (; n >= 0x80; n >>= 7) out += static_cast<char>(0x80 | (n & 0x7f));
  out += static_cast<char>(n);
}

// Reads a number that appendNumber wrote, starting at at, and leaves at on the byte just after it.
uint32_t readNumber(std::string_view in, size_t& at) {
  uint32_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(in[at++]);
    n |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

// A staged file's temporary name as the source's rest: "tmp" and six of the 62 letters and
// digits. Packed as a number of base 62 in five bytes.
constexpr std::string_view temporaryPrefix = "tmp";
constexpr size_t temporaryLetters = 6;
// 62^6 is about 5.7e10, which is below 2^40, so five bytes hold any six letters where the text
// would need six.
constexpr size_t packedTemporaryBytes = 5;

// Gives A–Z as 0–25, a–z as 26–51 and digits as 52–61; -1 marks any other byte, and
// packTemporaryName then refuses the name.
int letterValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return 26 + (c - 'a');
  if (c >= '0' && c <= '9') return 52 + (c - '0');
  return -1;
}

// The inverse of letterValue for a value from 0 to 61.
char letterOf(uint64_t value) {
  return static_cast<char>(value < 26 ? 'A' + value : value < 52 ? 'a' + (value - 26) : '0' + (value - 52));
}

// Accepts only "tmp" followed by exactly six letters or digits; on refusal out is left unchanged,
// so the caller stores the text as it is.
bool packTemporaryName(std::string_view rest, std::string& out) {
  if (rest.size() != temporaryPrefix.size() + temporaryLetters || rest.substr(0, temporaryPrefix.size()) != temporaryPrefix) {
    return false;
  }
  uint64_t value = 0;
  // The letters are read from last to first, so the first letter becomes the lowest base-62 digit,
  // which unpackTemporaryName writes first; "tmpBAAAAA" packs to the value 1.
  for (size_t i = rest.size(); i-- > temporaryPrefix.size();) {
    const int digit = letterValue(rest[i]);
    if (digit < 0) return false;
    value = value * 62 + static_cast<uint64_t>(digit);
  }
  // The value is written low byte first, the order unpackTemporaryName reads it back in.
  for (size_t i = 0; i < packedTemporaryBytes; ++i, value >>= 8) out += static_cast<char>(value & 0xff);
  return true;
}

// Appends the name as "tmp" and six letters; packed must start with the five bytes that
// packTemporaryName wrote.
void unpackTemporaryName(std::string_view packed, std::string& out) {
  uint64_t value = 0;
  for (size_t i = packedTemporaryBytes; i-- > 0;) value = value << 8 | static_cast<unsigned char>(packed[i]);
  out += temporaryPrefix;
  for (size_t i = 0; i < temporaryLetters; ++i, value /= 62) out += letterOf(value % 62);
}

// Compares a1 a2 with b1 b2 (each read as one text) bytewise, without joining them.
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  // Compares both sides in runs as long as the shorter current piece; when a first piece runs out,
  // its second piece takes its place. ("/flash/", "bin") against ("/flash/b", "in") matches in
  // runs of 7, 1 and 2 and gives 0.
  for (;;) {
    if (a1.empty()) {
      // When a runs out first it is a prefix of b, so it sorts first; when both run out together,
      // they are equal.
      if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
      a1 = a2;
      a2 = {};
    }
    if (b1.empty()) {
      if (b2.empty()) return 1;
      b1 = b2;
      b2 = {};
    }
    const size_t n = std::min(a1.size(), b1.size());
    if (const int c = a1.substr(0, n).compare(b1.substr(0, n))) return c;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

}  // namespace

// Goes through insert_or_assign, so a target given twice keeps its last change.
ChangeMap::ChangeMap(std::initializer_list<std::pair<const std::string, Change>> items) {
  for (const auto& [target, change] : items) insert_or_assign(target, change);
}

// Returns the text after the last '/' as the name, with the number of the directory before it, or
// noEntry when that directory was never added.
ChangeMap::Target ChangeMap::split(std::string_view target) const {
  // rfind's npos plus one wraps to 0; "/flash/bin/sh" splits into "/flash/bin/" and "sh", and "sh"
  // splits into "" and "sh".
  const size_t cut = target.rfind('/') + 1;  // 0 when there is no '/'
  const std::string_view dir = target.substr(0, cut);
  Target found{noEntry, target.substr(cut)};
  if (directorySlots.empty()) return found;
  const size_t mask = directorySlots.size() - 1;
  // Directories are never erased, so a free slot is the only thing that ends a probe.
  for (size_t slot = hashText(dir) & mask; directorySlots[slot] != freeSlot; slot = (slot + 1) & mask) {
    if (directoryOf(directorySlots[slot]) == dir) {
      found.directory = directorySlots[slot];
      break;
    }
  }
  return found;
}

// The caller must have seen split fail to find dir; the table is grown first so that a free slot
// is sure to exist.
uint32_t ChangeMap::addDirectory(std::string_view dir) {
  growDirectories();
  const uint32_t number = static_cast<uint32_t>(directoryHandles.size());
  directoryHandles.push_back(directories.add(dir));
  const size_t mask = directorySlots.size() - 1;
  size_t slot = hashText(dir) & mask;
  while (directorySlots[slot] != freeSlot) slot = (slot + 1) & mask;
  directorySlots[slot] = number;
  return number;
}

void ChangeMap::growDirectories() {
  // Directories are never taken out (until clear): at most half the slots in use.
  if ((directoryHandles.size() + 1) * 2 <= directorySlots.size()) return;
  // Directory numbers are dense indexes into directoryHandles, so the table is rebuilt from that
  // vector alone.
  directorySlots.assign(directorySlots.empty() ? 16 : directorySlots.size() * 2, freeSlot);
  const size_t mask = directorySlots.size() - 1;
  for (uint32_t number = 0; number < directoryHandles.size(); ++number) {
    size_t slot = hashText(directoryOf(number)) & mask;
    while (directorySlots[slot] != freeSlot) slot = (slot + 1) & mask;
    directorySlots[slot] = number;
  }
}

// A record holds directory<<3|kind, the name's length and bytes, then shared<<1|packed, then the
// source's unshared rest, either raw or as five packed bytes.
ChangeMap::Target ChangeMap::targetOf(uint32_t entry) const {
  const std::string_view record = arena.get(entries[entry]);
  size_t at = 0;
  const uint32_t directory = readNumber(record, at) >> 3;
  const uint32_t length = readNumber(record, at);
  return Target{directory, record.substr(at, length)};
}

ChangeKind ChangeMap::kindOf(uint32_t entry) const {
  const std::string_view record = arena.get(entries[entry]);
  size_t at = 0;
  return static_cast<ChangeKind>(readNumber(record, at) & 7);
}

// Ordering matches a bytewise compare of whole target strings, the order that
// std::map<std::string> keeps; names in the same directory need only their own compare.
bool ChangeMap::isBefore(uint32_t a, uint32_t b) const {
  const Target x = targetOf(a), y = targetOf(b);
  if (x.directory == y.directory) return x.name < y.name;
  return compareJoined(directoryOf(x.directory), x.name, directoryOf(y.directory), y.name) < 0;
}

bool ChangeMap::isBefore(uint32_t entry, std::string_view target) const {
  const Target x = targetOf(entry);
  return compareJoined(directoryOf(x.directory), x.name, target, {}) < 0;
}

ChangeMap::Item ChangeMap::itemAt(uint32_t index) const {
  Item item;
  decodeInto(index, item);
  return item;
}

// The strings of item are assigned rather than made new, so a walk can reuse their storage.
void ChangeMap::decodeInto(uint32_t index, Item& item) const {
  const std::string_view record = arena.get(entries[index]);
  size_t at = 0;
  const uint32_t head = readNumber(record, at);
  const std::string_view dir = directoryOf(head >> 3);
  const uint32_t length = readNumber(record, at);
  const std::string_view name = record.substr(at, length);
  at += length;
  const uint32_t sourceField = readNumber(record, at);
  const size_t shared = sourceField >> 1;
  const std::string_view rest = record.substr(at);
  item.first.assign(dir).append(name);
  item.second.kind = static_cast<ChangeKind>(head & 7);
  // The source starts with the first shared bytes of the whole target; with target "/flash/bin/sh"
  // and source "/flash/bin/tmpAb3dE9", 11 bytes are shared and the rest is packed.
  item.second.source.assign(item.first, 0, shared);
  if (sourceField & 1) unpackTemporaryName(rest, item.second.source);
  else item.second.source.append(rest);
}

uint32_t ChangeMap::recordOf(const Target& target, const Change& change) {
  const std::string_view dir = directoryOf(target.directory);
  const std::string_view source = change.source;
  // The bytes the source shares with the target, the target read as its directory then the rest.
  size_t shared = 0;
  while (shared < source.size() && shared < dir.size() && source[shared] == dir[shared]) ++shared;
  // The match goes on into the name only when the whole directory matched, so shared is always the
  // length of a prefix of directory plus name.
  if (shared == dir.size()) {
    while (shared < source.size() && shared - dir.size() < target.name.size() &&
           source[shared] == target.name[shared - dir.size()]) {
      ++shared;
    }
  }
  std::string record;
  record.reserve(16 + target.name.size() + source.size() - shared);
  appendNumber(record, size_t{target.directory} << 3 | static_cast<size_t>(change.kind));
  appendNumber(record, target.name.size());
  record += target.name;
  std::string packed;
  // Packing is tried only on the unshared tail; a tail that just looks like a temporary name, such
  // as "tmpAb3dE9x", is stored raw.
  const bool isPacked = packTemporaryName(source.substr(shared), packed);
  appendNumber(record, shared << 1 | (isPacked ? 1 : 0));
  record += isPacked ? std::string_view(packed) : source.substr(shared);
  return arena.add(record);
}

// Multiplying the directory number by a large odd constant keeps the same name in different
// directories from starting at the same slot.
size_t ChangeMap::hashOf(const Target& target) {
  return hashText(target.name) ^ (static_cast<size_t>(target.directory) * 0x9E3779B97F4A7C15ull);
}

// Returns the slot that holds target or, when it is absent, the first erased slot passed, or else
// the free slot that ended the probe. This needs at least one free slot, which grow keeps.
size_t ChangeMap::slotOf(const Target& target) const {
  // The table's size is no power of two: the hash's top half scaled to it picks the start.
  const uint64_t hash = hashOf(target);
  const size_t size = slots.size();
  size_t firstErased = SIZE_MAX;
  // The hash is folded to 32 bits, then scaled into [0, size); a folded value of 0x80000000 with
  // 20 slots starts at slot 10.
  for (size_t slot = static_cast<size_t>((hash >> 32 ^ (hash & 0xffffffffu)) * size >> 32);;
       slot = slot + 1 == size ? 0 : slot + 1) {
    const uint32_t index = slots[slot];
    // An erased slot is reused only once the probe has shown that target is not further along.
    if (index == freeSlot) return firstErased != SIZE_MAX ? firstErased : slot;
    if (index == erasedSlot) {
      if (firstErased == SIZE_MAX) firstErased = slot;
    } else {
      const Target there = targetOf(index);
      if (there.directory == target.directory && there.name == target.name) return slot;
    }
  }
}

uint32_t ChangeMap::findEntry(std::string_view target) const {
  if (slots.empty()) return noEntry;
  const Target t = split(target);
  // An unknown directory means no entry under it, so the table is not probed.
  if (t.directory == noEntry) return noEntry;
  const uint32_t index = slots[slotOf(t)];
  return index == freeSlot || index == erasedSlot ? noEntry : index;
}

void ChangeMap::grow() {
  // At most four fifths of the slots in use, erased marks included; they go on a rehash, to a
  // table twice the live entries (a doubling table would sit at a third full on average), never
  // a smaller one: what the changes hold only grows until they are cleared.
  if ((used + 1) * 5 <= slots.size() * 4) return;
  slots.assign(std::max({slots.size(), size_t{16}, (live + 1) * 2}), freeSlot);
  used = 0;
  // Erased entries are skipped, so the rebuild leaves no erased marks behind.
  for (uint32_t index = 0; index < entries.size(); ++index) {
    if (entries.isErased(index)) continue;
    slots[slotOf(targetOf(index))] = index;
    ++used;
  }
}

std::pair<ChangeMap::iterator, bool> ChangeMap::try_emplace(std::string_view target, const Change& change) {
  Target t = split(target);
  // As with std::map::try_emplace, an existing target keeps its change.
  if (t.directory != noEntry && !slots.empty()) {
    const uint32_t existing = slots[slotOf(t)];
    if (existing != freeSlot && existing != erasedSlot) return {iterator(this, existing, unknownPosition), false};
  }
  grow();
  if (t.directory == noEntry) t.directory = addDirectory(target.substr(0, target.size() - t.name.size()));
  const size_t slot = slotOf(t);
  // Filling an erased slot does not raise used, since that slot was already counted.
  if (slots[slot] == freeSlot) ++used;
  const uint32_t index = static_cast<uint32_t>(entries.size());
  entries.push_back(recordOf(t, change));
  slots[slot] = index;
  ++live;
  // Only an insertion makes order() sort again; erasures leave ordered as it is.
  isOrdered = false;
  return {iterator(this, index, unknownPosition), true};
}

void ChangeMap::insert_or_assign(std::string_view target, const Change& change) {
  auto [it, inserted] = try_emplace(target, change);
  // recordOf copies the name out of the old record before the arena takes the new one.
  if (!inserted) entries[it.entry] = recordOf(targetOf(it.entry), change);
}

ChangeMap::iterator ChangeMap::find(std::string_view target) const {
  const uint32_t index = findEntry(target);
  return index == noEntry ? end() : iterator(this, index, unknownPosition);
}

// Decodes only the record's first number, not its name or source.
std::optional<ChangeKind> ChangeMap::kindAt(std::string_view target) const {
  const uint32_t index = findEntry(target);
  if (index == noEntry) return std::nullopt;
  return kindOf(index);
}

void ChangeMap::erase(iterator it) {
  // Does nothing for end() or for an entry that is already erased.
  if (it.entry == noEntry || entries.isErased(it.entry)) return;
  // Marked as erased rather than free, so that probes for other targets still go past this slot.
  slots[slotOf(targetOf(it.entry))] = erasedSlot;
  entries.erase(it.entry);
  --live;
}

size_t ChangeMap::erase(std::string_view target) {
  iterator it = find(target);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

ChangeMap::Node ChangeMap::extract(std::string_view target) {
  iterator it = find(target);
  if (it == end()) return Node{};
  // The change is decoded before erase, while the entry is still live.
  Node node{true, itemAt(it.entry).second};
  erase(it);
  return node;
}

size_t ChangeMap::memoryBytes() const {
  return arena.capacityBytes() + directories.capacityBytes() + entries.memoryBytes() +
         directorySlots.memoryBytes() + slots.memoryBytes() + (directoryHandles.capacity() + ordered.capacity()) * sizeof(uint32_t);
}

// The shrink_to_fit calls give back the two index vectors; an empty map counts as ordered.
void ChangeMap::clear() {
  arena.clear();
  directories.clear();
  directoryHandles.clear();
  directoryHandles.shrink_to_fit();
  directorySlots.clear();
  entries.clear();
  slots.clear();
  ordered.clear();
  ordered.shrink_to_fit();
  used = live = 0;
  isOrdered = true;
}

// Sorts lazily on the next walk; erased entries left in ordered are skipped by firstLiveFrom, so
// erasing during a walk needs no re-sort.
void ChangeMap::order() const {
  if (isOrdered) return;
  ordered.clear();
  ordered.reserve(live);
  for (uint32_t index = 0; index < entries.size(); ++index) {
    if (!entries.isErased(index)) ordered.push_back(index);
  }
  std::sort(ordered.begin(), ordered.end(), [this](uint32_t a, uint32_t b) { return isBefore(a, b); });
  isOrdered = true;
}

// Writes found only when a live entry is found.
uint32_t ChangeMap::firstLiveFrom(size_t position, size_t* found) const {
  for (; position < ordered.size(); ++position) {
    if (!entries.isErased(ordered[position])) {
      *found = position;
      return ordered[position];
    }
  }
  return noEntry;
}

ChangeMap::iterator ChangeMap::begin() const {
  order();
  size_t position = 0;
  const uint32_t index = firstLiveFrom(0, &position);
  return iterator(this, index, index == noEntry ? 0 : position);
}

ChangeMap::iterator ChangeMap::lower_bound(std::string_view target) const {
  order();
  auto it = std::lower_bound(ordered.begin(), ordered.end(), target,
                             [this](uint32_t index, std::string_view t) { return isBefore(index, t); });
  size_t position = 0;
  const uint32_t index = firstLiveFrom(static_cast<size_t>(it - ordered.begin()), &position);
  return iterator(this, index, index == noEntry ? 0 : position);
}

// Finds a position for an iterator that came from find, which has none until it is advanced.
size_t ChangeMap::positionOf(uint32_t index) const {
  order();
  auto it = std::lower_bound(ordered.begin(), ordered.end(), index,
                             [this](uint32_t i, uint32_t entry) { return isBefore(i, entry); });
  // An erased entry of the same target may come first.
  while (it != ordered.end() && *it != index) ++it;
  return static_cast<size_t>(it - ordered.begin());
}

ChangeMap::iterator& ChangeMap::iterator::operator++() {
  // An iterator from a lookup finds its place in order only when it is first advanced.
  if (position == unknownPosition) position = map->positionOf(entry);
  size_t next = 0;
  entry = map->firstLiveFrom(position + 1, &next);
  position = entry == noEntry ? 0 : next;
  return *this;
}
