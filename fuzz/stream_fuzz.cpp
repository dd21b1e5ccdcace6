// Fuzz target: the package stream and the header reader, walking a whole file the way each
// of the three readers does. The first byte chooses the reader, hashing, tee and source.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "records/record.h"
#include "fuzz/fuzzSupport.h"
#include "package/format.h"
#include "package/header.h"
#include "package/stream.h"

namespace {

using namespace package;

// Indexed by (config >> 3) % 3. Each list is the set of part types one reader asks the stream for,
// and the order of the types varies between the lists.
const std::vector<int> wantedSets[3] = {
    {partHeader, partBundle, partDefaultDisabled, partArch, partDeps, partProvides, partConflicts, partImage, partFiles,
     partSignature},  // install transaction
    {partBundle, partHeader, partTextBeforeArch, partArch, partTextAfterArch, partNote, partDeps, partProvides,
     partConflicts, partImage},  // download scan
    {partBundle, partHeader, partTextBeforeArch, partNote, partDeps, partProvides, partConflicts},  // stored images
};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// Reads a part by small reads, takes and skips, checking the part's bookkeeping.
void exercisePart(package::PackageStream& stream, uint8_t style) {
  // An odd size, so full reads rarely line up with part or buffer boundaries.
  uint8_t scratch[97];
  int steps = 0;
  // Stops after 64 operations, so a long part cannot use up the run. Because steps is incremented
  // in the condition, the first operation is (style + 1) % 4.
  while (stream.good() && stream.partRemaining() > 0 && steps++ < 64) {
    uint32_t before = stream.partRemaining();
    uint32_t consumed = 0;
    switch ((style + steps) % 4) {
      case 0: consumed = static_cast<uint32_t>(stream.read(scratch, sizeof scratch)); break;
      case 1: consumed = static_cast<uint32_t>(stream.read(scratch, 1)); break;
      case 2: consumed = static_cast<uint32_t>(stream.take(13).size()); break;
      // A skip that fails is charged with however far partRemaining actually fell; a skip that
      // succeeds must take exactly 13 bytes.
      case 3: consumed = stream.skip(13) ? 13 : before - stream.partRemaining(); break;
    }
    check(stream.partRemaining() <= stream.partLength(), "remaining within the part");
    check(stream.partRemaining() == before - consumed, "remaining falls by what was consumed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  ++data;
  --size;
  const bool hashing = config & 1;
  const bool withTee = config & 2;
  // A pipe is used only when the input fits its buffer, because pipeFile aborts above
  // pipeCapacity; larger inputs fall back to the memory file.
  const bool throughPipe = (config & 4) && size <= fuzzsupport::pipeCapacity;
  // For example, config 0x20 gives (0x20 >> 3) % 3 == 4 % 3 == 1, the download-scan set.
  const std::vector<int>& wanted = wantedSets[(config >> 3) % 3];

  platform::UniqueFd fd = throughPipe ? fuzzsupport::pipeFile(data, size) : fuzzsupport::memoryFile(data, size);
  fuzzsupport::PrefixCheckingSink tee(data, size);
  package::PackageStream stream(fd.get(), hashing, withTee ? &tee : nullptr);
  for (int type : wanted) stream.addWantedType(type);

  int parts = 0;
  for (int type = stream.nextPart(); type >= 0; type = stream.nextPart()) {
    check(stream.positionInFile() <= size, "position within the file");
    // Caps the part count so that input yielding endless tiny parts still finishes.
    if (++parts > 100000) break;
    if (type == package::partHeader || type == package::partBundle) {
      PackageInfo info;
      package::readHeader(info, stream);
      // readHeader leaves the stream on the part after the header. If it stands on none, the walk
      // ends.
      if (stream.currentType() < 0) break;
      // The part the header reader stopped on is handled by the switch below without another
      // nextPart, so it is not skipped.
      type = stream.currentType();
    }
    switch (type) {
      case package::partDeps:
      case package::partProvides:
      case package::partConflicts:
      case package::partDefaultDisabled: {
        std::vector<PackageRef> list;
        package::readList(stream, list);
        // Each list entry must be backed by listEntrySize bytes of the part.
        check(list.size() * package::listEntrySize <= stream.partLength(), "list entries come from the part");
        break;
      }
      case package::partSignature:
        // The digest is closed before the signature bytes are read, so it covers only what came
        // before them; the signature itself is read unhashed.
        if (stream.isHashing()) stream.finishDigest();
        {
          uint8_t signature[package::longSignatureSize];
          // The result can be 0 for a part too short for any signature form, and then nothing is
          // read.
          size_t want = package::signatureReadSize(stream.partLength());
          if (want) stream.readUnhashed(signature, want);
        }
        break;
      default: {
        if (config & 0x80) {
          std::string text;
          package::readText(stream, text);
          check(text.size() <= stream.partLength(), "text no longer than its part");
        } else {
          exercisePart(stream, config >> 5);
        }
        break;
      }
    }
    // Clears a failed read so the walk can try the next part instead of stopping at the first
    // error.
    if (!stream.good()) stream.clear();
  }
  // Together with PrefixCheckingSink, which aborts on any byte out of order, this bounds the tee
  // to the file's bytes.
  if (withTee) check(tee.received() <= size, "the tee holds no more than the file");
  return 0;
}
