// Fuzz target: the whole install transaction (installFromStream) on a package file held in
// memory, into a scratch root that has a small installed set. The first byte chooses the
// accept flags, the user choices, the tee and the "bootimage" variable; the rest is the file.
// Every run ends with a discard, which must leave the root as it was.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "staging/manifest.h"
#include "records/record.h"
#include "engine/admission.h"
#include "engine/install.h"
#include "fuzz/fuzzSupport.h"

namespace {

platform::RealFileSystem* fileSystem = nullptr;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

std::set<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  fileSystem->listDirectory(dir, names);
  return {names.begin(), names.end()};
}

// Installed: "tool" 7.15 (two files), "lib" 7.1 providing "libc", and "member" of bundle "set".
void makeInstalledSet() {
  const std::string pdb = "/flash/var/pdb/";
  fuzzsupport::writeFile(pdb + "tool/version", "118449766 1700000000\n");
  fuzzsupport::writeFile(pdb + "tool/deps", "lib 117506048 0\n");
  fuzzsupport::writeFile(pdb + "tool/files", "flash/bin/tool\nflash/etc/tool.conf\n");
  fuzzsupport::writeFile("/flash/bin/tool", "tool 7.15");
  fuzzsupport::writeFile("/flash/etc/tool.conf", "conf");
  fuzzsupport::writeFile(pdb + "lib/version", "117506048 1600000000\n");
  fuzzsupport::writeFile(pdb + "lib/deps", "");
  fuzzsupport::writeFile(pdb + "lib/provides", "libc 117506048 0 1\n");
  fuzzsupport::writeFile(pdb + "lib/disabled", "user\n");
  fuzzsupport::writeFile(pdb + "set/version", "118449766 1700000000\n");
  fuzzsupport::writeFile(pdb + "set/deps", "");
  for (const char* dir : {"/ram", "/tmp", "/rw"}) fuzzsupport::makeDirs(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceStandardOutput();
  makeInstalledSet();
  fileSystem = new platform::RealFileSystem(fuzzsupport::scratchRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  ++data;
  --size;
  platform::ScopedFileSystem scope(*fileSystem);
  static const std::set<std::string> flashBefore = listing("/flash");

  uint32_t flags = admitNewer;
  if (config & 1) flags |= admitOlder;
  if (config & 2) flags |= admitSameVersion;
  UserChoices choices;
  if (config & 4) choices["tool"] = (config & 8) != 0;
  InstallerState state;
  state.facts.hasBootImageVariable = (config & 16) != 0;
  platform::StringSink out;
  Console console(out, true);
  openRepository(state.installed, console);
  Manifest manifest;
  platform::UniqueFd fd = fuzzsupport::memoryFile(data, size);
  fuzzsupport::PrefixCheckingSink tee(data, size);
  InstallReport report;
  int result =
      installFromStream(state, console, manifest, fd.get(), flags, choices, (config & 32) ? &tee : nullptr, &report);
  check(result >= 0 && result <= 3, "result code 0 to 3");
  for (const auto& [target, change] : manifest.changes) {
    check(target.rfind("/flash/", 0) == 0, "every staged change lies under /flash");
    check(target.find("/../") == std::string::npos && target.find("/./") == std::string::npos,
          "no staged target walks out of its directory");
  }
  discardManifest(manifest);
  check(listing("/flash") == flashBefore, "a discarded transaction leaves /flash as it was");
  check(listing("/ram").empty(), "a discarded transaction leaves no temporary file in /ram");
  fileSystem->unlink("/rw/CONVERT");
  return 0;
}
