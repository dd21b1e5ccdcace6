// Bench-only: the installer with every byte it writes counted through the file-system seam,
// by where it went. The installer's own entry and libraries on a counting file system, never
// shipped.
//
// INSTALLER_BENCH_COUNTS=PATH names the file (opened before the root changes) that receives,
// when the process ends, one line per area: "<area> <bytes> <files>", files being those
// created (temporary or not). The areas, by the path a descriptor was opened with:
//   package-files  under /flash, outside the database: the staged files of a package
//   database       /flash/var/pdb/ (the kept copy apart)
//   kept-copy      /flash/var/pdb//image, a standard-input install's copy of the package
//   post-log       /flash/postlog
//   other          everything else (/ram, /tmp, /rw)
// and then the calls that put data on stable storage: "fsync <calls> 0" (one file),
// "syncfs <calls> 0" (one file system) and "sync <calls> 0" (all of them).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "platform/devicePaths.h"
#include "cli/entry.h"
#include "platform/fileSystem.h"

namespace {

enum Area { packageFiles, database, keptCopy, postLog, other, areaCount };
const char* const areaNames[areaCount] = {"package-files", "database", "kept-copy", "post-log", "other"};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

Area areaOf(const std::string& path) {
  if (path == platform::keptCopyOpenPath || path == platform::keptCopyPath) return keptCopy;
  if (startsWith(path, platform::databaseDir)) return database;
  if (path == platform::postLogPath) return postLog;
  if (startsWith(path, "/flash/")) return packageFiles;
  return other;
}

class CountingFileSystem : public platform::RealFileSystem {
 public:
  CountingFileSystem() {
    const char* path = std::getenv("INSTALLER_BENCH_COUNTS");
    if (path) reportFd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  ~CountingFileSystem() override {
    if (reportFd < 0) return;
    for (int a = 0; a < areaCount; ++a) {
      char line[96];
      int n = std::snprintf(line, sizeof line, "%s %llu %llu\n", areaNames[a], bytes[a], files[a]);
      if (::write(reportFd, line, static_cast<size_t>(n)) != n) break;
    }
    char line[96];
    int n = std::snprintf(line, sizeof line, "fsync %llu 0\nsyncfs %llu 0\nsync %llu 0\n", fsyncs, syncfses, syncs);
    if (::write(reportFd, line, static_cast<size_t>(n)) != n) n = 0;
    ::close(reportFd);
  }

  int open(const std::string& path, int flags, mode_t mode = 0) override {
    int fd = RealFileSystem::open(path, flags, mode);
    if (fd >= 0) {
      areas[fd] = areaOf(path);
      if (flags & O_CREAT) ++files[areaOf(path)];
    }
    return fd;
  }
  int mkstemp(std::string& path) override {
    int fd = RealFileSystem::mkstemp(path);
    if (fd >= 0) {
      areas[fd] = areaOf(path);
      ++files[areaOf(path)];
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    ssize_t n = RealFileSystem::write(fd, data, size);
    auto it = areas.find(fd);
    if (n > 0) bytes[it == areas.end() ? other : it->second] += static_cast<unsigned long long>(n);
    return n;
  }
  int fsync(int fd) override {
    ++fsyncs;
    return RealFileSystem::fsync(fd);
  }
  int syncFileSystem(const std::string& path) override {
    ++syncfses;
    return RealFileSystem::syncFileSystem(path);
  }
  void sync() override {
    ++syncs;
    RealFileSystem::sync();
  }
  int close(int fd) override {
    areas.erase(fd);
    return RealFileSystem::close(fd);
  }

 private:
  int reportFd = -1;
  std::unordered_map<int, Area> areas;
  unsigned long long bytes[areaCount] = {};
  unsigned long long files[areaCount] = {};
  unsigned long long fsyncs = 0, syncfses = 0, syncs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The report is written when the run has returned.
  CountingFileSystem counting;
  return installerMain(argc, argv, counting, false);
}
