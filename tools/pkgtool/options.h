// Option parsing shared by pkgtool's subcommands: "--name value", "--name=value", flags,
// positional arguments, and metadata files of "key value" lines.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "records/record.h"
#include "tools/pkgtool/commands.h"

namespace pkgtool {

struct OptionSpec {
  std::set<std::string> withValue;  // names without "--"
  std::set<std::string> flags;
};

struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;  // in order; flags have ""
  std::vector<std::string> positional;
  bool help = false;

  bool has(const std::string& name) const;
  // The last value given for name, or fallback.
  std::string last(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> all(const std::string& name) const;
};

// False with error set on an unknown option or a missing value.
bool parseOptions(const Args& args, const OptionSpec& layout, Parsed& parsed, std::string& error);
// Adds the "key value" lines of a metadata file's text ('#' starts a comment; a flag is a key
// alone) in front of the options already parsed, so the command line wins for single values.
// False with error (naming source and line) on an unknown key.
bool addMetadata(const std::string& text, const std::string& source, const OptionSpec& layout, Parsed& parsed,
                 std::string& error);

// Decimal or 0x-hex, within 32 bits.
bool parseNumber(const std::string& text, uint32_t& value);
// NAME[:MIN[:MAX[:TAG]]] with versions in text form ("7.16beta2") or numbers; empty bounds are open.
bool parseRelation(const std::string& text, bool withTag, PackageRef& ref, std::string& error);
// The build time: --build-time, else $SOURCE_DATE_EPOCH (reproducible builds), else now, so that
// a new build is never older than the one it replaces. False with error on a value that is
// not a number of seconds.
bool buildTimeOption(const Parsed& parsed, uint32_t& buildTime, std::string& error);
// A version in text form or as a 0x number.
bool parseVersionArg(const std::string& text, PackedVersion& version);

// Claims standard input for one reader; false (with error) when it was claimed before.
bool takeStandardInput(std::string& error);
// Opens a file to read as a stream: "-" is standard input, which can be read once. Returns the
// descriptor (opened owns one it opened), or -1. Silent; -1 with error.
int openInput(const std::string& path, platform::UniqueFd& opened, std::string& error);
// Reads a whole file; "-" is standard input, which can be read once. Silent; false with error.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace pkgtool
