// Fuzz target: the saved Manifest reader. Whatever it accepts must survive being written
// and read back unchanged (the saved Manifest round-trips every path).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "staging/manifest.h"
#include "staging/manifestFile.h"
#include "fuzz/fuzzSupport.h"
#include "tests/support/testManifest.h"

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
  fuzzsupport::makeDirs("/ram");
  fileSystem = new platform::RealFileSystem(fuzzsupport::scratchRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ScopedFileSystem scope(*fileSystem);
  fuzzsupport::writeFile("/ram/MANIFEST", std::string(reinterpret_cast<const char*>(data), size));
  Manifest manifest;
  if (!readManifest(manifest, "/ram/MANIFEST") || manifest.empty()) return 0;
  for (const auto& [target, change] : manifest.changes) {
    check(change.kind == ChangeKind::move || change.kind == ChangeKind::link || change.kind == ChangeKind::remove,
          "a saved Manifest holds moves, links and removals only");
  }
  check(writeManifest(manifest, "/ram/AGAIN"), "a Manifest that was read can be written");
  Manifest again;
  check(readManifest(again, "/ram/AGAIN"), "a written Manifest reads back");
  check(again.changes == manifest.changes, "a written Manifest reads back the same");
  discardManifest(manifest);  // kinds read from a file: deletes nothing
  return 0;
}
