// Fuzz target: the file container extraction into a scratch root. The first byte chooses
// whether the rest is the container's inflated entries (compressed here, so the fuzzer works
// on the entries themselves) or the raw zlib data of the part, how the record is set up, and
// the device's hardware variant.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "staging/manifest.h"
#include "records/record.h"
#include "engine/extract.h"
#include "fuzz/fuzzSupport.h"
#include "package/format.h"
#include "package/names.h"
#include "package/stream.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

platform::RealFileSystem* fileSystem = nullptr;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceStandardOutput();
  for (const char* dir : {"/flash/var/pdb", "/ram", "/tmp"}) fuzzsupport::makeDirs(dir);
  fileSystem = new platform::RealFileSystem(fuzzsupport::scratchRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string container = (config & 1) ? body : pkgwriter::compress(body, 1);
  std::string file = pkgwriter::assemble({pkgwriter::part(package::partFiles, container)});

  platform::ScopedFileSystem scope(*fileSystem);
  platform::UniqueFd fd = fuzzsupport::memoryFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  package::PackageStream stream(fd.get(), (config & 2) != 0, nullptr);
  stream.addWantedType(package::partFiles);
  stream.addWantedType(package::partSignature);
  if (stream.nextPart() != package::partFiles) return 0;

  PackageRecord record("fuzzed");
  record.disabled = (config & 4) != 0;
  Manifest manifest;
  platform::StringSink out;
  Console console(out);
  extractFiles(console, record, manifest, stream, config >> 4);
  for (const std::string& path : record.files) {
    check(path.rfind("/flash/", 0) == 0, "every file lands under /flash");
    check(manifest.changes.count(path) == 1, "every recorded file is staged");
  }
  for (const auto& [target, change] : manifest.changes) {
    check(change.kind == ChangeKind::stagedMove, "extraction stages only files");
    check(!package::isUnsafeEntryName(target.substr(1)), "no staged target leaves its directory");
  }
  stream.nextPart();
  discardManifest(manifest);
  // A discard leaves no temporary file behind (they sit beside their targets, or in "/ram").
  std::vector<std::string> names;
  fileSystem->listDirectory("/flash", names);
  check(names.size() == 1, "discard deleted every temporary file under /flash");
  names.clear();
  fileSystem->listDirectory("/ram", names);
  check(names.empty(), "discard deleted every temporary file in /ram");
  return 0;
}
