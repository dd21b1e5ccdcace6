// Fuzz target: the package database reader on a generated package directory. The input is
// split at the byte sequence "\n--\n" into the files of one package directory (version,
// deps, provides, conflicts, bundle, files, disabled, enabled, image, in this order) and its
// schedule file; an empty piece means the file is absent. Then the repository is opened.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/database.h"
#include "records/record.h"
#include "fuzz/fuzzSupport.h"
#include "package/names.h"

namespace {

platform::RealFileSystem* fileSystem = nullptr;
const char* const fileNames[] = {"version", "deps", "provides", "conflicts", "bundle",
                                 "files",   "disabled", "enabled", "image"};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceStandardOutput();
  fileSystem = new platform::RealFileSystem(fuzzsupport::scratchRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::removeTree("/flash");
  fuzzsupport::removeTree("/ram");
  fuzzsupport::removeTree("/rw");
  fuzzsupport::makeDirs("/flash/var/pdb/pkg");
  fuzzsupport::makeDirs("/rw/pckg/.images");

  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view separator = "\n--\n";
  size_t index = 0;
  for (size_t start = 0; index < 10; ++index) {
    size_t end = input.find(separator, start);
    std::string_view piece = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      std::string path = index < 9 ? std::string("/flash/var/pdb/pkg/") + fileNames[index] : "/ram/pdb/pkg/schedule";
      fuzzsupport::writeFile(path, std::string(piece));
    }
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }

  platform::ScopedFileSystem scope(*fileSystem);
  InstalledPackages installed;
  platform::StringSink out;
  Console console(out, true);
  openRepository(installed, console);
  for (const auto& record : installed) {
    // Every record names a directory of the database, so its name must be one.
    check(package::isValidPackageName(record->name), "an installed record has a usable name");
  }
  return 0;
}
