// Shared pieces of the fuzz targets: a scratch root that stands in for "/" through the
// file-system seam, and the fuzzer's bytes as a readable descriptor.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fileSystem.h"
#include "platform/files.h"

namespace fuzzsupport {

// A fresh directory under /tmp, removed when the fuzzer exits.
inline const std::string& scratchRoot() {
  static const std::string root = [] {
    char name[] = "/tmp/installer-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    static std::string kept = name;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return kept;
  }();
  return root;
}

// Writes a file under the scratch root (path given as the installer sees it), creating its directories.
inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::path host = scratchRoot() + path;
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << content;
}

inline void makeDirs(const std::string& path) { std::filesystem::create_directories(scratchRoot() + path); }

// Removes a path under the scratch root and everything below it.
inline void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(scratchRoot() + path, ignored);
}

// The bytes as a memory file positioned at its start (a regular file, so the stream may seek).
inline platform::UniqueFd memoryFile(const uint8_t* data, size_t size) {
  platform::UniqueFd fd(::memfd_create("fuzz-input", MFD_CLOEXEC));
  if (!fd.isOpen()) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// The bytes through a pipe (no seeking): only for inputs that fit in the pipe's buffer.
inline constexpr size_t pipeCapacity = 60000;
inline platform::UniqueFd pipeFile(const uint8_t* data, size_t size) {
  int fds[2];
  if (size > pipeCapacity || ::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(writeEnd.get(), data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return readEnd;
}

// Messages and progress lines go to standard output; the fuzzer's own report uses standard error.
inline void silenceStandardOutput() {
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) {
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
  }
}

// A tee that checks the stream's promise: every byte taken from the file, once, in file order.
class PrefixCheckingSink : public platform::ByteSink {
 public:
  PrefixCheckingSink(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool write(const void* bytes, size_t n) override {
    if (n > size - seen || std::memcmp(bytes, data + seen, n) != 0) {
      std::fprintf(stderr, "tee received bytes that are not the next %zu bytes of the file at %zu\n", n, seen);
      std::abort();
    }
    seen += n;
    return true;
  }
  size_t received() const { return seen; }

 private:
  const uint8_t* data;
  size_t size;
  size_t seen = 0;
};

}  // namespace fuzzsupport
