// What the installer holds in memory per file of a package.
//
// Part one builds packages of 1,000, 10,000 and 100,000 small files (paths like a router's,
// six or seven files to a directory), installs each from a pipe into a fresh root on tmpfs
// and prints the installer's peak RSS, and what it grew per file over a package of one file.
// A package whose staged names pass the cap on what unsigned input may hold is refused as
// broken before its signature is read: its line says so.
//
// Part two puts the same paths into the file list and the Manifest in this process, as the
// extraction does, and prints the heap they take per file: the structures the installer uses,
// and the std::set / std::map ones they replaced (the same inserts), up to 100,000 files.
//
// Part three is the 5,658-file case: 5,658 files, 64 MiB, the installer's peak RSS against
// the floor's (bench/install_floor) on the same package from a pipe.
//
//   rss_bench [--files N,N,...] [--installer PATH] [--tmpfs DIR] [--keep]   (as root)
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "records/record.h"
#include "staging/manifest.h"

namespace {

using namespace bench;

std::string installerPath = INSTALLER_PATH;
namespace stdfs = std::filesystem;

const char* const usageText = R"(usage: rss_bench [options]   (as root: the installer changes root)

  --files N,N,...  package sizes in files (default 1000,10000,100000)
  --installer PATH another build of the installer to measure (say, of an earlier commit)
  --tmpfs DIR      where the packages and roots go (default /dev/shm; a tmpfs)
  --keep           leave the work directory for a look afterwards
)";

// The path of small file i: six top directories, directories of about 40 files.
std::string smallPath(size_t i) {
  static const char* const tops[] = {"bin", "lib", "etc", "usr/share", "lib/modules", "home/web"};
  return std::string(tops[i % 6]) + "/d" + std::to_string(i / 40) + "/f" + std::to_string(i) +
         (i % 3 == 0 ? ".conf" : ".so");
}

bool buildPackage(const std::string& work, size_t files, const std::string& npk) {
  std::string tree = work + "/tree" + std::to_string(files);
  Random rng{0x853c49e6748fea9bull + files};
  std::string data;
  for (size_t i = 0; i < files; ++i) {
    data.clear();
    fillText(data, 16 + rng.below(240), rng);
    if (!writeFile(tree + "/" + smallPath(i), data)) return false;
  }
  bool built = runQuiet({PKGTOOL_PATH, "build", "--name", "many", "--version", "7.16", "--build-time", "1700000000",
                         "--key", SIGNING_KEY_PATH, "--output", npk, tree},
                        work + "/setup.log");
  std::error_code ec;
  stdfs::remove_all(tree, ec);
  return built;
}

// The installer's peak RSS installing npk from a pipe; its exit status in status.
long installRss(const std::string& work, const std::vector<std::string>& command, const std::string& npk,
                int& status) {
  Measured m = runMeasured(command, npk, true, work + "/stderr.txt");
  status = m.status;
  return m.maxRssKiB;
}

constexpr int rssRuns = 5;

bool reportInstallerRss(const std::string& work, const std::vector<size_t>& sizes) {
  std::printf("installer's peak RSS by package size (from a pipe, tmpfs root; median of %d runs)\n", rssRuns);
  std::printf("%10s %12s %14s %16s\n", "files", "package MiB", "peak RSS KiB", "growth B/file");
  std::string root = work + "/root";
  long baseKiB = 0;
  std::vector<size_t> all = {1};
  all.insert(all.end(), sizes.begin(), sizes.end());
  for (size_t files : all) {
    std::string npk = work + "/many" + std::to_string(files) + ".npk";
    if (!buildPackage(work, files, npk)) {
      std::fprintf(stderr, "building the package of %zu files failed; see %s/setup.log\n", files, work.c_str());
      return false;
    }
    // The kernel keeps a process's peak RSS in counters it sums lazily: one run reads up to a
    // few hundred KiB off. The median of five runs steadies the growth a file.
    std::vector<long> runs;
    int status = 0;
    for (int run = 0; run < rssRuns && status == 0; ++run) {
      if (!prepareRoot(root)) return false;
      runs.push_back(installRss(work, {installerPath, "-r", root, "-"}, npk, status));
    }
    std::sort(runs.begin(), runs.end());
    const long kib = runs[runs.size() / 2];
    double mib = fileSize(npk) / 1048576.0;
    std::error_code ec;
    stdfs::remove(npk, ec);
    if (status != 0) {
      std::printf("%10zu %12.1f   refused (status %d): more staged names than unsigned input may hold\n", files, mib,
                  status);
      continue;
    }
    if (files == 1) baseKiB = kib;
    if (files == 1) std::printf("%10zu %12.1f %14ld %16s\n", files, mib, kib, "");
    else std::printf("%10zu %12.1f %14ld %16.1f\n", files, mib, kib, (kib - baseKiB) * 1024.0 / (files - 1));
    std::fflush(stdout);
  }
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return true;
}

size_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The file list and the Manifest of an extraction of n files, in this process.
void reportStructures(const std::vector<size_t>& sizes) {
  std::printf("\nheap of the file list and the Manifest, per file (as an extraction fills them)\n");
  std::printf("%10s %18s %24s\n", "files", "installer B/file", "std::set + std::map B/file");
  for (size_t n : sizes) {
    Random rng{42};
    auto temporary = [&rng] {
      std::string name = "/flash/tmp";
      for (int k = 0; k < 6; ++k) name += static_cast<char>('a' + rng.below(26));
      return name;
    };
    size_t before = heapInUse();
    double compact = 0, old = 0;
    {
      PackageRecord record("many");
      Manifest manifest;
      for (size_t i = 0; i < n; ++i) {
        std::string destination = "/flash/" + smallPath(i);
        manifest.changes.try_emplace(destination, Change{ChangeKind::stagedMove, temporary()});
        record.files.insert(destination);
      }
      // The commit walks the changes in order, and the file list is written in order: both
      // sort what they hold first.
      if (manifest.changes.begin() == manifest.changes.end() || record.files.size() != n) return;
      compact = static_cast<double>(heapInUse() - before) / static_cast<double>(n);
    }
    before = heapInUse();
    {
      std::set<std::string> files;
      std::map<std::string, Change> changes;
      for (size_t i = 0; i < n; ++i) {
        std::string destination = "/flash/" + smallPath(i);
        changes.try_emplace(destination, Change{ChangeKind::stagedMove, temporary()});
        files.insert(destination);
      }
      old = static_cast<double>(heapInUse() - before) / static_cast<double>(n);
    }
    std::printf("%10zu %18.1f %24.1f\n", n, compact, old);
  }
}

bool reportIssueCase(const std::string& work) {
  std::string tree = work + "/tree5658";
  Content content;
  std::string npk = work + "/issue.npk";
  if (!makeTree(tree, 64, content, 5654) ||
      !runQuiet({PKGTOOL_PATH, "build", "--name", "bench", "--version", "7.16", "--build-time", "1700000000", "--key",
                 SIGNING_KEY_PATH, "--output", npk, tree},
                work + "/setup.log")) {
    std::fprintf(stderr, "building the 5,658-file package failed\n");
    return false;
  }
  std::error_code ec;
  stdfs::remove_all(tree, ec);
  std::printf("\n%zu files, %.1f MiB (package %.1f MiB), from a pipe: peak RSS\n", content.files,
              content.bytes / 1048576.0, fileSize(npk) / 1048576.0);
  std::string root = work + "/root";
  long floorKiB = 0;
  for (int round = 0; round < 3; ++round) {
    for (bool isFloor : {true, false}) {
      if (!prepareRoot(root)) return false;
      int status = 0;
      std::vector<std::string> command = isFloor ? std::vector<std::string>{FLOOR_PATH, root, "none"}
                                                 : std::vector<std::string>{installerPath, "-r", root, "-"};
      long kib = installRss(work, command, npk, status);
      if (status != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", isFloor ? "the floor" : "the installer", status);
        return false;
      }
      if (round > 0) continue;  // the first round shows the figures; the others only check them
      if (isFloor) floorKiB = kib;
      if (isFloor) std::printf("  floor      %6ld KiB\n", kib);
      else std::printf("  installer  %6ld KiB   = the floor's %+ld KiB (at most +1024)\n", kib, kib - floorKiB);
    }
  }
  stdfs::remove_all(root, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {1000, 10000, 100000};
  std::string tmpfsBase = "/dev/shm";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) {
      sizes.clear();
      for (char* p = argv[++i]; *p;) {
        sizes.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) break;
      }
    } else if (a == "--installer" && i + 1 < argc) {
      installerPath = argv[++i];
    } else if (a == "--tmpfs" && i + 1 < argc) {
      tmpfsBase = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fputs(usageText, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  std::string work = makeWorkDir(tmpfsBase);
  if (work.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  // The structures' part last: what it leaves in this process's heap would raise the
  // children's figures (see ownRssKiB).
  std::printf("(this benchmark's own RSS: %ld KiB; no child's peak RSS reads below it)\n\n", ownRssKiB());
  bool ok = reportInstallerRss(work, sizes);
  if (ok) ok = reportIssueCase(work);
  if (ok) reportStructures(sizes);
  std::error_code ec;
  if (!keep) stdfs::remove_all(work, ec);
  else std::printf("kept %s\n", work.c_str());
  return ok ? 0 : 1;
}
