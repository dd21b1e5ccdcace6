// pkgtool's subcommands. Each takes the arguments after its name, prints its own one-line
// error on standard error and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace pkgtool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);
};

int runBuild(const Args& args);
int runBundle(const Args& args);
int runDiff(const Args& args);
int runInspect(const Args& args);
int runKeygen(const Args& args);
int runSign(const Args& args);
int runVerify(const Args& args);

}  // namespace pkgtool

namespace signer {
struct SigningKeys;
}

namespace pkgtool {

// Gives every package of a whole file (each bundle member) a signature part of size bytes where
// it has none. False with error when the file's parts are cut short.
bool addMissingSignatureParts(std::string& file, size_t size, std::string& error);
// Adds missing signature parts and signs every package of file with keys. False with error.
bool signPackageFile(std::string& file, const signer::SigningKeys& keys, std::string& error);

// Prints "pkgtool <command>: <text>" on standard error; returns 1.
int fail(const std::string& command, const std::string& text);

}  // namespace pkgtool
