#include "package/containerReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pkgwriter/pkgwriter.h"

namespace package {
namespace {

using pkgwriter::ContainerEntry;

// More than one piece of compressed input and of skipping, and hard to compress.
std::string largeData() {
  std::string data(300000, '\0');
  uint32_t x = 11;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return data;
}

// A file whose parts are a file container with these compressed bytes, then a note.
std::string fileWith(const std::string& compressed) {
  return pkgwriter::assemble({pkgwriter::part(partFiles, compressed), pkgwriter::part(partNote, "after")});
}

// A walk standing on the file container of bytes.
struct OnContainer {
  explicit OnContainer(std::string file) : bytes(std::move(file)), source(bytes), walker(source, true) {
    EXPECT_TRUE(walker.readFileHeader());
    EXPECT_EQ(walker.next(), PartWalker::Step::part);
    EXPECT_EQ(walker.type(), partFiles);
  }
  std::string bytes;
  MemorySource source;
  PartWalker walker;
};

struct Read {
  std::vector<ContainerEntry> entries;  // data as far as it was read
  EntryStep last = EntryStep::end;
};

// Reads every entry, its data in pieces of piece bytes; with piece 0 the data is left to next().
Read readAll(ContainerReader& reader, size_t piece, size_t maxNameBytes = SIZE_MAX) {
  Read r;
  FileEntry entry;
  while ((r.last = reader.next(entry, maxNameBytes)) == EntryStep::entry) {
    ContainerEntry got{entry.mode, entry.variant, entry.name, ""};
    EXPECT_EQ(reader.dataLeft(), entry.size);
    std::vector<uint8_t> buffer(piece);
    while (piece > 0 && reader.dataLeft() > 0) {
      size_t n = reader.readData(buffer.data(), piece);
      got.data.append(reinterpret_cast<const char*>(buffer.data()), n);
      if (n == 0) break;
    }
    r.entries.push_back(std::move(got));
  }
  return r;
}

bool operator==(const ContainerEntry& a, const ContainerEntry& b) {
  return a.mode == b.mode && a.variant == b.variant && a.name == b.name && a.data == b.data;
}

// What the writer put in comes out, whatever the pieces the data is read in; data left unread
// is passed over; the reader stops at the part's end and the walk goes on to the next part.
TEST(ContainerReaderTest, GivesBackWhatTheWriterWrote) {
  const std::vector<ContainerEntry> written = {
      {0100755, 0, "bin/tool", "#!/bin/sh\n"}, {040755, 0, "etc", ""},           {0100644, 3, "only-on-3", "three"},
      {0100644, 0, "big", largeData()},         {0120777, 0, "lib/link", "tool"}, {0100600, 0, "empty", ""},
  };
  const std::string raw = pkgwriter::containerEntries(written);
  const std::string bytes = fileWith(pkgwriter::compress(raw));
  for (size_t piece : {size_t{0}, size_t{1}, size_t{4093}, size_t{1} << 20}) {
    for (Inflater::Check check : {Inflater::Check::verify, Inflater::Check::skip}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << (check == Inflater::Check::skip ? ", no check" : ""));
      if (piece == 1 && check == Inflater::Check::skip) continue;  // byte by byte once is enough
      OnContainer on(bytes);
      ContainerReader reader(on.walker, check);
      Read r = readAll(reader, piece);
      EXPECT_EQ(r.last, EntryStep::end);
      ASSERT_EQ(r.entries.size(), written.size());
      for (size_t i = 0; i < written.size(); ++i) {
        ContainerEntry want = written[i];
        if (piece == 0) want.data.clear();
        EXPECT_TRUE(r.entries[i] == want) << written[i].name;
      }
      EXPECT_EQ(reader.state(), Inflater::State::ended);
      EXPECT_EQ(reader.inflatedBytes(), raw.size());
      EXPECT_EQ(reader.inputLeft() + on.walker.remaining(), 0u);
      EXPECT_EQ(on.walker.next(), PartWalker::Step::part);
      EXPECT_EQ(on.walker.type(), partNote);
    }
  }
}

// Inflated data cut at every length: each entry whose name is whole comes out, with the data
// that is there, and the step says where the cut lies.
TEST(ContainerReaderTest, TellsWhereTheInflatedDataEnds) {
  const std::vector<ContainerEntry> written = {{0100644, 0, "first", "one"}, {0100644, 0, "second", "two-two"}};
  const std::string raw = pkgwriter::containerEntries(written);
  const size_t starts[] = {0, entryHeaderSize + 5 + 3, raw.size()};
  for (size_t length = 0; length <= raw.size(); ++length) {
    // The entry the cut falls in, and where in it.
    const size_t i = length < starts[1] ? 0 : 1;
    const size_t at = length - starts[i];
    const size_t nameEnd = entryHeaderSize + written[i].name.size();
    EntryStep want = EntryStep::cutData;
    if (length == starts[i] || length == raw.size()) want = EntryStep::end;
    else if (at < entryHeaderSize) want = EntryStep::cutHeader;
    else if (at < nameEnd) want = EntryStep::cutName;
    const size_t named = length == raw.size() ? 2 : want == EntryStep::cutData ? i + 1 : i;
    for (bool readsData : {false, true}) {
      SCOPED_TRACE(testing::Message() << "length " << length << (readsData ? ", data read" : ""));
      OnContainer on(fileWith(pkgwriter::compress(raw.substr(0, length))));
      ContainerReader reader(on.walker, Inflater::Check::verify);
      Read r = readAll(reader, readsData ? 2 : 0);
      EXPECT_EQ(r.last, want);
      ASSERT_EQ(r.entries.size(), named);
      for (size_t k = 0; k < named; ++k) {
        EXPECT_EQ(r.entries[k].name, written[k].name);
        const size_t dataAt = starts[k] + entryHeaderSize + written[k].name.size();
        const size_t there = std::min(written[k].data.size(), length - dataAt);
        if (readsData) {
          EXPECT_EQ(r.entries[k].data, written[k].data.substr(0, there));
        }
      }
      EXPECT_EQ(reader.inflatedBytes(), length);
    }
  }
}

// A name above the bound is not read; one at the bound is.
TEST(ContainerReaderTest, NameAboveTheBoundIsLeftUnread) {
  const std::string bytes = fileWith(pkgwriter::compress(pkgwriter::containerEntries({{0100644, 0, "abcd", "data"}})));
  for (size_t bound : {size_t{3}, size_t{4}}) {
    SCOPED_TRACE(bound);
    OnContainer on(bytes);
    ContainerReader reader(on.walker, Inflater::Check::verify);
    FileEntry entry;
    entry.name = "stale";
    EXPECT_EQ(reader.next(entry, bound), bound < 4 ? EntryStep::nameTooLong : EntryStep::entry);
    EXPECT_EQ(entry.size, 4u);
    EXPECT_EQ(entry.name, bound < 4 ? "stale" : "abcd");
    EXPECT_EQ(reader.inflatedBytes(), entryHeaderSize + (bound < 4 ? 0 : 4));
  }
}

// The compressed data itself: cut short, corrupt, or followed by other bytes of the part.
TEST(ContainerReaderTest, StateOfTheCompressedData) {
  const std::string raw = pkgwriter::containerEntries({{0100644, 0, "f", largeData()}});
  const std::string packed = pkgwriter::compress(raw);
  std::string corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  std::string badCheck = packed;
  badCheck[packed.size() - 1] ^= 0x01;  // the Adler-32 check value
  struct Case {
    const char* name;
    std::string compressed;
    Inflater::Check check;
    Inflater::State state;
    size_t trailing;
  } cases[] = {
      {"whole", packed, Inflater::Check::verify, Inflater::State::ended, 0},
      {"trailing bytes", packed + std::string(70000, 't'), Inflater::Check::verify, Inflater::State::ended, 70000},
      {"cut short", packed.substr(0, packed.size() - 10), Inflater::Check::verify, Inflater::State::running, 0},
      {"corrupt", corrupt, Inflater::Check::verify, Inflater::State::failed, 0},
      {"check value wrong", badCheck, Inflater::Check::verify, Inflater::State::failed, 0},
      {"check value wrong, unchecked", badCheck, Inflater::Check::skip, Inflater::State::ended, 0},
      {"empty", "", Inflater::Check::verify, Inflater::State::running, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnContainer on(fileWith(c.compressed));
    ContainerReader reader(on.walker, c.check);
    Read r = readAll(reader, 1000);
    EXPECT_EQ(reader.state(), c.state);
    if (c.state == Inflater::State::ended) {
      EXPECT_EQ(reader.inputLeft() + on.walker.remaining(), c.trailing);
      ASSERT_EQ(r.entries.size(), 1u);
      EXPECT_EQ(r.entries[0].data, largeData());
    }
    EXPECT_LE(reader.inflatedBytes(), raw.size());
    EXPECT_EQ(on.walker.next(), PartWalker::Step::part);
    EXPECT_EQ(on.walker.type(), partNote);
  }
}

}  // namespace
}  // namespace package
