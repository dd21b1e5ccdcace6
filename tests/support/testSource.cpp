// Byte sources on real descriptors and temporary directories for tests.
#include "tests/support/testSource.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testsupport {

const char* sourceName(SourceKind kind) { return kind == SourceKind::file ? "file" : "pipe"; }

TestSource::TestSource(const std::string& bytes, SourceKind kind) {
  if (kind == SourceKind::file) {
    char path[] = "/tmp/sourceXXXXXX";
    platform::UniqueFd fd(::mkstemp(path));
    ::unlink(path);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    readFd = std::move(fd);
    return;
  }
  // A reader that stops early closes its end; the writer must not die of SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  readFd.reset(ends[0]);
  int writeFd = ends[1];
  writer = std::thread([writeFd, bytes] {
    size_t done = 0;
    while (done < bytes.size()) {
      // Uneven chunks, so that readers see short reads.
      size_t chunk = std::min<size_t>(bytes.size() - done, done % 3 == 0 ? 4099 : 65536);
      ssize_t n = ::write(writeFd, bytes.data() + done, chunk);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(writeFd);
  });
}

TestSource::~TestSource() {
  readFd.reset();
  if (writer.joinable()) writer.join();
}

TempDir::TempDir() {
  char path[] = "/tmp/pkgtestXXXXXX";
  if (!::mkdtemp(path)) std::abort();
  dir = path;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace testsupport
