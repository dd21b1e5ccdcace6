// The floor of a standard-input install: the least work that installing a package takes,
// done by the plainest program. It reads the package from standard input in large chunks,
// hashes every byte with SHA-1, keeps a copy, inflates the file container, writes each
// regular file to a temporary file and renames the temporaries into place at the end.
// No checks, no database, no messages: install_bench measures the installer against it.
//
//   install_floor ROOT [none|once|each]
//     none  no durability (the plain floor)
//     once  one sync of ROOT's file system before the renames and one after (what the
//           installer's commit promises)
//     each  an fsync of every file before the renames, and one sync after
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/digest.h"
#include "package/bytes.h"
#include "package/format.h"
#include "package/inflater.h"

namespace {

constexpr size_t readChunk = 1 << 20;
constexpr size_t inflateWindow = 256 * 1024;

enum class Durability { none, once, each };

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void makeDirs(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  makeDirs(path.substr(0, slash));
  ::mkdir(path.c_str(), 0777);
}

// Splits the inflated container into entries and writes the regular files to temporaries.
class EntryWriter {
 public:
  EntryWriter(std::string flash, Durability durability) : flash(std::move(flash)), durability(durability) {}

  bool feed(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (header.size() < package::entryHeaderSize) {
        size_t take = std::min(size, package::entryHeaderSize - header.size());
        header.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (header.size() == package::entryHeaderSize) {
          package::EntryHeader entry = package::decodeEntryHeader(reinterpret_cast<const uint8_t*>(header.data()));
          mode = entry.mode;
          left = entry.size;
          nameLength = entry.nameLength;
          name.clear();
          if (nameLength == 0 && !startData()) return false;
        }
        continue;
      }
      if (name.size() < nameLength) {
        size_t take = std::min<size_t>(size, nameLength - name.size());
        name.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (name.size() == nameLength && !startData()) return false;
        continue;
      }
      size_t take = std::min<size_t>(size, left);
      if (out >= 0 && !writeAll(out, data, take)) return false;
      data += take;
      size -= take;
      left -= static_cast<uint32_t>(take);
      if (left == 0 && !endEntry()) return false;
    }
    return true;
  }

  bool renameAll() {
    for (const auto& [temp, target] : moves) {
      if (::rename(temp.c_str(), target.c_str()) == 0) continue;
      makeDirs(target.substr(0, target.rfind('/')));
      if (::rename(temp.c_str(), target.c_str()) != 0) return false;
    }
    return true;
  }

 private:
  bool startData() {
    if ((mode & package::entryTypeMask) == package::entryRegularFile) {
      std::string temp = flash + "/tmp" + std::to_string(moves.size());
      out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
      if (out < 0) return false;
      moves.emplace_back(std::move(temp), flash + (name[0] == '/' ? "" : "/") + name);
    }
    return left > 0 || endEntry();
  }

  bool endEntry() {
    bool ok = true;
    if (out >= 0) {
      if (durability == Durability::each && ::fsync(out) != 0) ok = false;
      if (::close(out) != 0) ok = false;
      out = -1;
    }
    header.clear();
    return ok;
  }

  std::string flash;
  Durability durability;
  std::string header;
  std::string name;
  uint32_t mode = 0;
  uint32_t left = 0;
  uint32_t nameLength = 0;
  int out = -1;
  std::vector<std::pair<std::string, std::string>> moves;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: install_floor ROOT [none|once|each]\n", stderr);
    return 2;
  }
  std::string flash = std::string(argv[1]) + "/flash";
  std::string mode = argc > 2 ? argv[2] : "none";
  Durability durability = mode == "each" ? Durability::each : mode == "once" ? Durability::once : Durability::none;

  int copy = ::open((flash + "/var/pdb/image").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (copy < 0) return 1;
  crypto::Digest sha1(crypto::Digest::Kind::sha1);
  package::Inflater inflater;
  EntryWriter entries(flash, durability);

  std::unique_ptr<uint8_t[]> input(new uint8_t[readChunk]);
  std::unique_ptr<uint8_t[]> window(new uint8_t[inflateWindow]);
  uint8_t partHeader[package::partHeaderSize];
  size_t headerFill = 0;
  uint64_t skipFileHeader = package::fileHeaderSize;
  uint32_t partLeft = 0;
  int partType = -1;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, input.get(), readChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) break;
    const uint8_t* data = input.get();
    size_t size = static_cast<size_t>(got);
    sha1.update(data, size);
    if (!writeAll(copy, data, size)) return 1;

    // Walk the parts: 6-byte headers, and the container's data through the inflater.
    size_t skip = std::min<uint64_t>(skipFileHeader, size);
    skipFileHeader -= skip;
    data += skip;
    size -= skip;
    while (size > 0) {
      if (partLeft == 0 && headerFill < package::partHeaderSize) {
        size_t take = std::min(size, package::partHeaderSize - headerFill);
        std::memcpy(partHeader + headerFill, data, take);
        headerFill += take;
        data += take;
        size -= take;
        if (headerFill == package::partHeaderSize) {
          partType = package::readU16Le(partHeader + package::partTypeOffset);
          partLeft = package::readU32Le(partHeader + package::partLengthOffset);
          headerFill = 0;
        }
        continue;
      }
      size_t take = std::min<size_t>(size, partLeft);
      if (partType == package::partFiles && inflater.state() == package::Inflater::State::running) {
        inflater.setInput({data, take});
        while (inflater.inputLeft() > 0 && inflater.state() == package::Inflater::State::running) {
          size_t produced = inflater.inflate(window.get(), inflateWindow);
          if (inflater.state() == package::Inflater::State::failed) return 1;
          if (!entries.feed(window.get(), produced)) return 1;
        }
      }
      data += take;
      size -= take;
      partLeft -= static_cast<uint32_t>(take);
    }
  }
  uint8_t digest[32];
  sha1.finish(digest);
  if (::close(copy) != 0) return 1;

  int rootFd = ::open(flash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (durability == Durability::once) ::syncfs(rootFd);
  if (!entries.renameAll()) return 1;
  if (durability != Durability::none) ::syncfs(rootFd);
  ::close(rootFd);
  // The copy of a package that is not an image has no place to go, as in the installer.
  ::unlink((flash + "/var/pdb/image").c_str());
  return 0;
}
