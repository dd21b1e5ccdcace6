// pkgtool: builds, bundles, signs, verifies and inspects package files.
#include <cstring>
#include <iostream>

#include "tools/pkgtool/commands.h"

namespace pkgtool {

// main matches command names exactly, and usage lists them in this order.
const Command commands[] = {
    {"build", "build a package from a directory tree and metadata", runBuild},
    {"bundle", "join packages into a bundle", runBundle},
    {"diff", "compare two package files: fields and files", runDiff},
    {"inspect", "show every part of a package file (--json for scripts)", runInspect},
    {"keygen", "make new signing keys", runKeygen},
    {"keys", "fingerprints of key files or of the keys this build trusts", runKeys},
    {"sign", "sign every package of a file", runSign},
    {"status", "list the packages installed under a device root or flash copy", runStatus},
    {"verify", "check a file's signatures as the installer does", runVerify},
};

// Errors go to standard error as "pkgtool COMMAND: text"; the return is exit status 1.
int fail(const std::string& command, const std::string& text) {
  std::cerr << "pkgtool " << command << ": " << text << "\n";
  return 1;
}

// The same message as fail, but with status 2, for bad command lines.
int usageError(const std::string& command, const std::string& text) {
  fail(command, text);
  return 2;
}

// A warning is printed like an error with "warning: " in front, but returns nothing, so it never
// sets a status.
void warn(const std::string& command, const std::string& text) { fail(command, "warning: " + text); }

}  // namespace pkgtool

namespace {

void usage(std::ostream& out) {
  out << "usage: pkgtool <command> [options]\n\ncommands:\n";
  for (const pkgtool::Command& c : pkgtool::commands) out << "  " << c.name << "\t" << c.summary << "\n";
  out << "\n'pkgtool <command> --help' describes a command; 'pkgtool --version' names the build\n"
         "and the keys its verify trusts.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // With no command at all, usage goes to standard error and the status is 2.
  if (argc < 2) {
    usage(std::cerr);
    return 2;
  }
  // Help asked for in place of a command goes to standard output with status 0.
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    usage(std::cout);
    return 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::cout << "pkgtool " << PKGTOOL_VERSION << " (" << PKGTOOL_BUILD_TYPE << " build)\n";
    pkgtool::printTrustedKeyLines(std::cout);
    return 0;
  }
  for (const pkgtool::Command& c : pkgtool::commands) {
    // A command's arguments start after its name, so a "--help" placed after the command reaches
    // that command's own parser.
    if (std::strcmp(argv[1], c.name) == 0) return c.run(pkgtool::Args(argv + 2, argv + argc));
  }
  std::cerr << "pkgtool: unknown command '" << argv[1] << "' (try pkgtool --help)\n";
  return 2;
}
