// The installer's entry: the mode record as it is at start-up, the options, the root change,
// the device facts, then the run.
#include "cli/entry.h"

#include <cerrno>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "engine/exitStatus.h"
#include "platform/device.h"
#include "platform/deviceFacts.h"
#include "platform/outputSink.h"
#include "platform/rootChange.h"

namespace {

// Printed as the options are met, before anything the mode prints: a line on standard error
// for each argument the parsing rules made ineffective, and the resumed-upgrade notice for
// each "--reinstall".
void announceOptions(const Options& options, const platform::Sinks& sinks) {
  for (const std::string& warning : options.warnings) sinks.err.write(warning + "\n");
  for (int i = 0; i < options.resumeNotices; ++i) {
    sinks.out.write("\nResuming upgrade...\n");
    sinks.out.flush();
  }
}

// The modes that work on a device tree; the others print, or act on the process's own
// saved Manifest.
bool actsOnTree(RunMode mode) {
  switch (mode) {
    case RunMode::listing:
    case RunMode::cleanup:
    case RunMode::standardInput:
    case RunMode::upgrade: return true;
    default: return false;
  }
}

// Prints on failure. Never falls back to the real root: a run meant for a test tree must not
// touch the system.
bool enterRunRoot(const std::string& root, platform::OutputSink& err) {
  if (!root.empty() && !platform::enterRoot(root)) {
    platform::writeSystemError(err, "chroot", errno);
    return false;
  }
  if (!platform::enterTopDirectory()) platform::writeSystemError(err, "chdir", errno);
  return true;
}

}  // namespace

int installerMain(int argc, char** argv, platform::FileSystem& files, bool requiresBundleSignature) {
  // Read first, before any option acts or the root changes: the device's mode record as it is at start-up.
  const bool isFlagged = platform::loadModeRecordFlag() != 0;
  if (platform::isBoardWithoutInstaller()) return exitOk;

  platform::ScopedFileSystem entryOn(files);
  platform::StandardOutputSink out;
  platform::StandardErrorSink err;
  const platform::Sinks sinks{out, err};
  const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  announceOptions(options, sinks);
  if (actsOnTree(options.mode) && !enterRunRoot(options.root, err)) return exitFailed;

  platform::DeviceFacts facts = platform::readDeviceFacts(files);
  facts.isFlagged = isFlagged;
  facts.requiresBundleSignature = requiresBundleSignature;
  return runInstaller(options, facts, files, sinks);
}
