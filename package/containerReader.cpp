// Reading the file container entry by entry.
#include "package/containerReader.h"

#include <algorithm>

namespace package {

namespace {

// The compressed piece taken from the part at once: the package stream's own buffer.
constexpr size_t inputChunk = 64 * 1024;
constexpr size_t skipChunk = 16 * 1024;

}  // namespace

ContainerReader::ContainerReader(PartInput& part, Inflater::Check check) : part(part), inflater(check) {}

size_t ContainerReader::inflate(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n && inflater.state() == Inflater::State::running) {
    if (inflater.inputLeft() == 0) {
      // The view stays valid until the next take, which is the next refill.
      std::span<const uint8_t> input = part.take(inputChunk);
      if (input.empty()) break;
      inflater.setInput(input);
    }
    got += inflater.inflate(out + got, n - got);
  }
  inflated += got;
  return got;
}

bool ContainerReader::skip(uint64_t n) {
  uint8_t scratch[skipChunk];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    if (inflate(scratch, want) < want) return false;
    n -= want;
  }
  return true;
}

EntryStep ContainerReader::next(FileEntry& entry, size_t maxNameBytes) {
  if (entryLeft > 0) {
    const uint32_t left = entryLeft;
    entryLeft = 0;
    if (!skip(left)) return EntryStep::cutData;
  }
  uint8_t header[entryHeaderSize];
  const size_t got = inflate(header, sizeof header);
  if (got == 0) return EntryStep::end;
  if (got < sizeof header) return EntryStep::cutHeader;
  const EntryHeader fields = decodeEntryHeader(header);
  entry.mode = fields.mode;
  entry.variant = fields.variant;
  entry.size = fields.size;
  // Refused before it is read: a bound on the name is a bound on the memory it takes.
  if (fields.nameLength > maxNameBytes) return EntryStep::nameTooLong;
  entry.name.assign(fields.nameLength, '\0');
  if (inflate(reinterpret_cast<uint8_t*>(entry.name.data()), entry.name.size()) < entry.name.size())
    return EntryStep::cutName;
  entryLeft = entry.size;
  return EntryStep::entry;
}

size_t ContainerReader::readData(uint8_t* out, size_t n) {
  const size_t want = std::min<size_t>(n, entryLeft);
  const size_t got = inflate(out, want);
  entryLeft -= static_cast<uint32_t>(got);
  return got;
}

}  // namespace package
