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
int runInspect(const Args& args);

// Prints "pkgtool <command>: <text>" on standard error; returns 1.
int fail(const std::string& command, const std::string& text);

}  // namespace pkgtool
