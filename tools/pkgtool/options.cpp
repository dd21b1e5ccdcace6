// Option parsing and small file helpers for pkgtool.
#include "tools/pkgtool/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/fileSystem.h"
#include "platform/files.h"

#include "tools/pkgwriter/pkgwriter.h"

namespace pkgtool {

// Flags and valued options both count, including those added from a metadata file.
bool Parsed::has(const std::string& name) const {
  for (const auto& [key, value] : options) {
    if (key == name) return true;
  }
  return false;
}

// All options are scanned so the last one wins. Since addMetadata puts file values in front, a
// command-line value overrides the file's.
std::string Parsed::last(const std::string& name, const std::string& fallback) const {
  std::string result = fallback;
  for (const auto& [key, value] : options) {
    if (key == name) result = value;
  }
  return result;
}

std::vector<std::string> Parsed::all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : options) {
    if (key == name) values.push_back(value);
  }
  return values;
}

bool parseOptions(const Args& args, const OptionSpec& layout, Parsed& parsed, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help and -h are accepted anywhere, even among positional arguments, and parsing goes on
    // past them.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    // An argument shorter than three bytes or without a leading "--" is positional, so "-", "--"
    // and "-x" all land here.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    // The split is at the first '=', so "--out=a=b" gives the name out and the value a=b.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    if (layout.flags.count(name)) {
      if (inlineValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      parsed.options.emplace_back(name, "");
    } else if (layout.withValue.count(name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          error = "option --" + name + " needs a value";
          return false;
        }
        // The next argument is taken as the value whatever it is, even when it starts with "--".
        value = args[++i];
      }
      parsed.options.emplace_back(name, value);
    } else {
      error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

bool addMetadata(const std::string& text, const std::string& path, const OptionSpec& layout, Parsed& parsed,
                 std::string& error) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::pair<std::string, std::string>> fromFile;
  for (int number = 1; std::getline(lines, line); ++number) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_last_not_of(" \t\r");
    // Surrounding spaces, tabs and carriage returns are stripped, so lines with CRLF endings read
    // the same.
    line = line.substr(start, end - start + 1);
    size_t space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    // A value keeps its inner spaces: "summary  a b" gives the key summary and the value "a b".
    std::string value = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
    // A key alone must be a flag, and a key with a value must be an option that takes one.
    // "metadata" is refused even where the command knows it.
    bool known = space == std::string::npos ? layout.flags.count(key) > 0 : layout.withValue.count(key) > 0;
    if (!known || key == "metadata") {
      error = path + ":" + std::to_string(number) + ": unknown key '" + key + "'";
      return false;
    }
    fromFile.emplace_back(key, value);
  }
  // File options are inserted in file order before the command-line ones, so Parsed::last sees the
  // command-line values after them.
  parsed.options.insert(parsed.options.begin(), fromFile.begin(), fromFile.end());
  return true;
}

bool parseNumber(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads "0x" as hex and also a leading 0 as octal, so "010" gives 8.
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps it, hence the check on text[0]. A nonzero *end means
  // trailing characters, and anything above 0xFFFFFFFF is refused.
  if (errno || *end || text[0] == '-' || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool buildTimeOption(const Parsed& parsed, uint32_t& buildTime, std::string& error) {
  if (parsed.has("build-time")) {
    if (parseNumber(parsed.last("build-time"), buildTime)) return true;
    error = "bad build time '" + parsed.last("build-time") + "'";
    return false;
  }
  // SOURCE_DATE_EPOCH is consulted only when no --build-time was given. A value that is set but
  // bad is an error rather than a fall back to now.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    if (parseNumber(epoch, buildTime)) return true;
    error = std::string("bad SOURCE_DATE_EPOCH '") + epoch + "'";
    return false;
  }
  buildTime = static_cast<uint32_t>(std::time(nullptr));
  return true;
}

bool parseVersionArg(const std::string& text, PackedVersion& version) {
  // Text starting with 0x is a packed number; anything else goes to pkgwriter's text form.
  if (text.compare(0, 2, "0x") == 0) return parseNumber(text, version);
  return pkgwriter::parseVersion(text, version);
}

bool parseRelation(const std::string& text, bool withTag, PackageRef& ref, std::string& error) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, ':')) fields.push_back(field);
  // getline drops an empty last field, so a trailing ':' adds it back: "foo:1.0:" gives three
  // fields with an open max.
  if (!text.empty() && text.back() == ':') fields.emplace_back();
  size_t most = withTag ? 4 : 3;
  if (fields.empty() || fields[0].empty() || fields.size() > most) {
    error = "bad relation '" + text + "' (NAME[:MIN[:MAX" + (withTag ? "[:TAG]]]" : "]]") + "')";
    return false;
  }
  // This resets every other field of ref to its default, so an empty or missing bound keeps that
  // default.
  ref = PackageRef{fields[0]};
  if (fields[0].size() > 16) {
    error = "name '" + fields[0] + "' is longer than 16 bytes";
    return false;
  }
  // Fields 1 and 2 are the bounds; field 3 is the tag, handled below.
  for (size_t i = 1; i < fields.size() && i < 3; ++i) {
    PackedVersion& bound = i == 1 ? ref.minVersion : ref.maxVersion;
    if (!fields[i].empty() && !parseVersionArg(fields[i], bound)) {
      error = "bad version '" + fields[i] + "' in '" + text + "'";
      return false;
    }
  }
  if (fields.size() == 4) {
    char* end = nullptr;
    // The tag is read in base 10 and must use the whole field: "-3" is accepted, while "3x" and an
    // empty tag are errors.
    long tag = std::strtol(fields[3].c_str(), &end, 10);
    if (fields[3].empty() || *end) {
      error = "bad tag '" + fields[3] + "' in '" + text + "'";
      return false;
    }
    ref.tag = static_cast<int32_t>(tag);
  }
  return true;
}

namespace {

// One flag is shared by every reader in the process.
bool standardInputTaken = false;

}  // namespace

bool takeStandardInput(std::string& error) {
  if (standardInputTaken) {
    error = "standard input can be read only once";
    return false;
  }
  standardInputTaken = true;
  return true;
}

int openInput(const std::string& path, platform::UniqueFd& opened, std::string& error) {
  // Standard input comes back as STDIN_FILENO with opened left untouched, so it is never closed
  // through opened.
  if (path == "-") return takeStandardInput(error) ? STDIN_FILENO : -1;
  opened = platform::UniqueFd(platform::fs().open(path, O_RDONLY | O_CLOEXEC));
  if (opened.isOpen()) return opened.get();
  error = "cannot open " + path + ": " + std::strerror(errno);
  return -1;
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  const bool isStandardInput = path == "-";
  platform::UniqueFd opened;
  const int fd = openInput(path, opened, error);
  if (fd < 0) return false;
  // bytes is cleared only once the input is open, so a failed open leaves it as it was.
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = platform::fs().read(fd, buffer, sizeof buffer);
    // A read of 0 is end of file; an interrupted read is retried.
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + (isStandardInput ? std::string("standard input") : path) + ": " + std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace pkgtool
