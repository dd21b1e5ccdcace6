// Container entries from a directory tree, in a reproducible order.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/pkgwriter/pkgwriter.h"

namespace pkgwriter {

bool collectTree(const std::string& dir, std::vector<ContainerEntry>& entries, std::string& errorText) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  // The iterator does not follow directory symbolic links, so a link to a directory is listed as
  // one entry and not walked into.
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) {
    errorText = "cannot read " + dir + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Paths are relative to dir and use '/' separators, which makes the names and their sort order
    // the same on every platform.
    names.push_back(it->path().lexically_relative(dir).generic_string());
  }
  if (ec) {
    errorText = "cannot read " + dir + ": " + ec.message();
    return false;
  }
  // Plain byte order over whole paths: "b-x" sorts before "b/file" because '-' comes before '/'.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) {
      errorText = "cannot stat " + path + ": " + std::strerror(errno);
      return false;
    }
    ContainerEntry entry;
    entry.name = name;
    // 0177777 keeps the 16 bits that hold the file type and permissions.
    entry.mode = st.st_mode & 0177777;
    // The entry header stores the name length in 16 bits.
    if (name.size() > 0xFFFF) {
      errorText = "name too long: " + path;
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        errorText = path + ": larger than 4294967295 bytes, the most a package entry holds";
        return false;
      }
      entry.sourcePath = path;
      entry.sourceSize = static_cast<uint32_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(st.st_size + 1, '\0');
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) {
        errorText = "cannot read link " + path + ": " + std::strerror(errno);
        return false;
      }
      // readlink writes no terminating NUL, so the string is cut to the count it returns.
      target.resize(static_cast<size_t>(n));
      entry.data = target;
    }
    // A directory, device, pipe or socket is its mode alone: the caller decides what it packs.
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace pkgwriter
