// The installer's standard-input install against the floor of its work, tar and dpkg-deb.
//
// Setup writes a tree of mixed files (thousands of small text and binary files, a few large
// ones; about as compressible as a router's software), then builds from it a signed package
// (pkgtool), a .tar.gz and a .deb, all deflated at level 9. Each round then runs every
// contestant once from a file and once from a pipe, in an order that rotates from round to
// round, into a fresh root on tmpfs, and takes its wall time and the CPU time and peak RSS
// that wait4 reports for it. The machine is shared, so every time is also taken as a ratio
// to the floor's time in the same round and from the same source; the medians of those
// ratios, with their spread, are the figures that count.
//
// The disk variant installs onto a real file system, where durability costs: the installer
// against a floor that syncs once before its renames and one that fsyncs every file.
//
// The bytes an install writes are counted by area through the file-system seam of a copy of
// the installer (bench/countingInstaller.cpp), for the package and for the same tree built as
// an image package (whose file is kept whole as its stored image).
//
//   install_bench [options]   (as root: the installer changes root)
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/benchSupport.h"

namespace {

using namespace bench;

namespace stdfs = std::filesystem;

const char* const usageText = R"(usage: install_bench [options]   (as root: the installer changes root)

  --size MIB       content of the package in MiB (default 64); the 4000 small files stay,
                   the four large ones grow
  --rounds N       rounds on tmpfs (default 7)
  --tmpfs DIR      where the packages and the tmpfs roots go (default /dev/shm; a tmpfs)
  --disk DIR       a directory on a real disk for the disk variant (default /var/tmp); the
                   roots go on an ext4 image made there and loop-mounted, or, when the
                   machine does not allow mounting, in the directory itself (with a note)
  --no-loop        put the disk roots in DIR itself, without the ext4 image
  --disk-rounds N  rounds of the disk variant (default 5; 0 skips it)
  --rss-mib N      also install one file of N MiB, and one of 1 MiB, and report the
                   installer's peak RSS for each (default 256; 0 skips it)
  --compare PATH   also run another build of the installer (say, of an earlier commit) in
                   every round, as "compared"
  --upgrade        also time an upgrade run that finds the package in the download
                   directory (with --compare, against the other build's)
  --keep           leave the work directory for a look afterwards
)";

// ---------------------------------------------------------------------------------------------
// Contestants

struct Contestant {
  std::string name;
  std::string input;  // the file it reads
  // The command for a root; "-" stands for standard input where a tool needs a name for it.
  std::vector<std::string> (*command)(const Contestant&, const std::string& root);
  std::string program;
  std::string extra;  // the floor's durability
  bool fromDownloads = false;  // input is placed in the root's download directory, not given
  std::string flashOf(const std::string& root) const { return root + "/flash"; }
};

std::vector<std::string> floorCommand(const Contestant& c, const std::string& root) {
  return {c.program, root, c.extra};
}
std::vector<std::string> installerCommand(const Contestant& c, const std::string& root) {
  return {c.program, "-r", root, "-"};
}
std::vector<std::string> upgradeCommand(const Contestant& c, const std::string& root) {
  return {c.program, "-r", root};
}
std::vector<std::string> tarCommand(const Contestant& c, const std::string& root) {
  return {c.program, "-xzf", "-", "-C", root + "/flash"};
}
std::vector<std::string> dpkgCommand(const Contestant& c, const std::string& root) {
  return {c.program, "-x", "/dev/stdin", root + "/flash"};
}

// Every file of the tree is in place with its size (checked once per contestant).
bool sameFiles(const std::string& tree, const std::string& flash) {
  size_t count = 0;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string relative = it->path().string().substr(tree.size());
    if (fileSize(flash + relative) != fileSize(it->path().string())) {
      std::fprintf(stderr, "missing or wrong: %s\n", (flash + relative).c_str());
      return false;
    }
    ++count;
  }
  return !ec && count > 0;
}

struct Sample {
  double wall, cpu, ratio, cpuRatio, written;
  long rss;
};

struct Summary {
  double wall, wallMin, wallMax, cpu, ratio, ratioMin, ratioMax, cpuRatio, written;
  long rss;
};

Summary summarise(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, ratio, cpuRatio, written;
  long rss = 0;
  for (const Sample& s : samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
    ratio.push_back(s.ratio);
    cpuRatio.push_back(s.cpuRatio);
    written.push_back(s.written);
    rss = std::max(rss, s.rss);
  }
  return {median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
          median(cpu), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
          *std::max_element(ratio.begin(), ratio.end()), median(cpuRatio), median(written), rss};
}

// Runs rounds of every contestant from each source; contestants[0] is the reference of the
// ratios. Returns false when a run fails.
bool runRounds(const char* title, std::vector<Contestant>& contestants, const std::vector<bool>& sources,
               int rounds, const std::string& workDir, const std::string& tree, bool syncBetween) {
  std::string root = workDir + "/root";
  std::string errPath = workDir + "/stderr.txt";
  std::map<std::pair<size_t, bool>, std::vector<Sample>> samples;
  std::map<std::pair<size_t, bool>, bool> checked;
  std::printf("\n%s: %d rounds\n", title, rounds);
  std::fflush(stdout);
  for (int round = 0; round < rounds; ++round) {
    std::map<std::pair<size_t, bool>, Measured> results;
    for (size_t k = 0; k < contestants.size(); ++k) {
      size_t index = (k + static_cast<size_t>(round)) % contestants.size();
      const Contestant& c = contestants[index];
      for (bool viaPipe : sources) {
        if (!prepareRoot(root)) return false;
        // A link, not a copy: the download directory is on the same tmpfs.
        if (c.fromDownloads && ::link(c.input.c_str(), (root + "/rw/pckg/.download/bench.npk").c_str()) != 0) {
          std::perror("link");
          return false;
        }
        if (syncBetween) ::sync();
        Measured m = runMeasured(c.command(c, root), c.fromDownloads ? "/dev/null" : c.input, viaPipe, errPath);
        if (m.status != 0) {
          std::fprintf(stderr, "%s from %s failed with status %d; see %s\n", c.name.c_str(),
                       viaPipe ? "pipe" : "file", m.status, errPath.c_str());
          return false;
        }
        auto key = std::make_pair(index, viaPipe);
        if (!checked[key]) {
          if (!sameFiles(tree, c.flashOf(root))) return false;
          checked[key] = true;
        }
        results[key] = m;
      }
    }
    for (const auto& [key, m] : results) {
      const Measured& reference = results[{0, key.second}];
      samples[key].push_back(
          {m.wall, m.cpu, m.wall / reference.wall, m.cpu / reference.cpu, m.outputBlocks * 512.0, m.maxRssKiB});
    }
  }
  std::error_code ec;
  stdfs::remove_all(root, ec);

  std::printf("%-16s %-5s %9s %19s %14s %9s %9s %9s\n", "", "from", "wall ms", "(min..max)", "ratio to",
              "(min..", "..max)", "");
  std::printf("%-16s %-5s %9s %19s %14s %9s %9s %9s %9s\n", "", "", "median", "", contestants[0].name.c_str(), "", "",
              "CPU ms", "CPU ratio");
  for (size_t index = 0; index < contestants.size(); ++index) {
    for (bool viaPipe : sources) {
      Summary s = summarise(samples[{index, viaPipe}]);
      std::printf("%-16s %-5s %9.1f %9.1f..%-9.1f %14.3f %9.3f %9.3f %9.1f %9.3f   peak RSS %6ld KiB",
                  contestants[index].name.c_str(), viaPipe ? "pipe" : "file", s.wall * 1e3, s.wallMin * 1e3,
                  s.wallMax * 1e3, s.ratio, s.ratioMin, s.ratioMax, s.cpu * 1e3, s.cpuRatio, s.rss);
      // What the process dirtied on block devices (the kernel's count of /proc/PID/io
      // write_bytes, through wait4): nothing on tmpfs.
      if (syncBetween) std::printf("   written %7.2f MiB", s.written / 1048576.0);
      std::printf("\n");
    }
  }
  std::fflush(stdout);
  return true;
}

// A fresh ext4 file system for the disk variant: an image file in base, loop-mounted, so
// every run meets the same file system (not the machine's own, with whatever else writes
// there). Empty when the machine does not allow it; unmountDisk undoes it.
std::string mountDisk(const std::string& base, uint64_t sizeMiB, const std::string& log) {
  std::string dir = makeWorkDir(base);
  if (dir.empty()) return "";
  std::string image = dir + "/ext4.img", mount = dir + "/mnt";
  std::error_code ec;
  stdfs::create_directory(mount, ec);
  bool mounted = !ec && ::geteuid() == 0 &&
                 runQuiet({"truncate", "-s", std::to_string(sizeMiB) + "M", image}, log) &&
                 runQuiet({"mkfs.ext4", "-q", "-F", image}, log) &&
                 runQuiet({"mount", "-o", "loop", image, mount}, log);
  if (!mounted) {
    stdfs::remove_all(dir, ec);
    return "";
  }
  return mount;
}

void unmountDisk(const std::string& mount, const std::string& log) {
  runQuiet({"umount", mount}, log);
  std::error_code ec;
  stdfs::remove_all(stdfs::path(mount).parent_path(), ec);
}

// The calls that put data on stable storage in one install on the disk, counted through the
// file-system seam of the counting installer: one sync of each file system, never one per file.
bool reportSyncs(const std::string& workDir, const std::string& npk) {
  std::string root = workDir + "/root";
  std::string countsPath = workDir + "/counts.txt";
  if (!prepareRoot(root)) return false;
  ::setenv("INSTALLER_BENCH_COUNTS", countsPath.c_str(), 1);
  Measured m = runMeasured({COUNTING_INSTALLER_PATH, "-r", root, "-"}, npk, false, workDir + "/stderr.txt");
  ::unsetenv("INSTALLER_BENCH_COUNTS");
  std::map<std::string, unsigned long long> counts;
  FILE* f = std::fopen(countsPath.c_str(), "r");
  char name[64];
  unsigned long long count, files;
  while (f && std::fscanf(f, "%63s %llu %llu", name, &count, &files) == 3) counts[name] = count;
  if (f) std::fclose(f);
  std::error_code ec;
  stdfs::remove_all(root, ec);
  if (m.status != 0 || counts.empty()) {
    std::fprintf(stderr, "the counting installer failed on the disk (%d)\n", m.status);
    return false;
  }
  std::printf("syncs of the installer's install: %llu fsync (one file), %llu syncfs (one file system), %llu sync "
              "(all); the floor: 2 syncfs\n",
              counts["fsync"], counts["syncfs"], counts["sync"]);
  return true;
}

// The installer's peak RSS for packages of one file of growing size, beside the main package:
// memory must not follow the bytes of a package (only its number of files, which the
// Manifest holds).
bool reportRssBySize(const std::string& work, const std::string& mainPackage, const Content& content,
                     uint64_t largeMiB) {
  std::printf("\npeak RSS of the installer (from a pipe; this benchmark's own RSS: %ld KiB)\n", ownRssKiB());
  struct Package {
    std::string label;
    std::string path;
  };
  std::vector<Package> packages;
  for (uint64_t mib : {uint64_t{1}, largeMiB}) {
    std::string tree = work + "/one" + std::to_string(mib);
    Random rng{0x6a09e667f3bcc909ull + mib};
    std::string data;
    fillBinary(data, static_cast<size_t>(mib << 20), rng);
    std::string path = work + "/one" + std::to_string(mib) + ".npk";
    bool built = writeFile(tree + "/lib/one.so", data) &&
                 runQuiet({PKGTOOL_PATH, "build", "--name", "one", "--version", "7.16", "--key", SIGNING_KEY_PATH,
                           "--output", path, tree},
                          work + "/setup.log");
    std::error_code ec;
    stdfs::remove_all(tree, ec);
    if (!built) {
      std::fprintf(stderr, "building the %llu MiB package failed\n", static_cast<unsigned long long>(mib));
      return false;
    }
    packages.push_back({"1 file of " + std::to_string(mib) + " MiB", path});
  }
  char label[96];
  std::snprintf(label, sizeof label, "%zu files, %.0f MiB", content.files, content.bytes / 1048576.0);
  packages.push_back({label, mainPackage});
  Contestant installer{"installer", "", installerCommand, INSTALLER_PATH, ""};
  std::string root = work + "/root";
  for (const Package& p : packages) {
    if (!prepareRoot(root)) return false;
    Measured m = runMeasured(installerCommand(installer, root), p.path, true, work + "/stderr.txt");
    if (m.status != 0) {
      std::fprintf(stderr, "installing %s failed with status %d\n", p.path.c_str(), m.status);
      return false;
    }
    std::printf("  %-28s package %7.1f MiB   peak RSS %6ld KiB\n", p.label.c_str(),
                fileSize(p.path) / 1048576.0, m.maxRssKiB);
    std::error_code ec;
    if (p.path != mainPackage) stdfs::remove(p.path, ec);
  }
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return true;
}

// "12.34 MiB" from a mebibyte up, "5.6 KiB" below.
std::string amount(double bytes) {
  char text[32];
  if (bytes >= 1048576) std::snprintf(text, sizeof text, "%.2f MiB", bytes / 1048576);
  else std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
  return text;
}

// Bytes that a standard-input install writes, counted through the file-system seam of a copy
// of the installer (bench/countingInstaller.cpp), by area, for the package and for the same
// tree built as an image package: flash should receive the installed files and metadata, plus
// one copy of the package only when it is kept as an image.
bool reportBytesWritten(const std::string& work, const std::string& tree, const Content& content,
                        const std::string& npk) {
  std::string imageNpk = work + "/image.npk";
  std::string emptyImage = work + "/empty-image";
  if (!writeFile(emptyImage, "") ||
      !runQuiet({PKGTOOL_PATH, "build", "--name", "bench", "--version", "7.16", "--build-time", "1700000000", "--image",
                 emptyImage, "--key", SIGNING_KEY_PATH, "--output", imageNpk, tree},
                work + "/setup.log")) {
    std::fprintf(stderr, "building the image package failed\n");
    return false;
  }
  std::printf("\nbytes written by a standard-input install (from a pipe), installed files %.2f MiB\n",
              content.bytes / 1048576.0);
  std::printf("%-16s %14s %10s %14s %10s %10s %16s\n", "", "package files", "database", "kept copy", "post-log",
              "other", "flash / files");
  std::string root = work + "/root";
  std::string countsPath = work + "/counts.txt";
  for (const auto& [label, package] : {std::pair{"package", npk}, std::pair{"image package", imageNpk}}) {
    if (!prepareRoot(root)) return false;
    ::setenv("INSTALLER_BENCH_COUNTS", countsPath.c_str(), 1);
    Measured m = runMeasured({COUNTING_INSTALLER_PATH, "-r", root, "-"}, package, true, work + "/stderr.txt");
    ::unsetenv("INSTALLER_BENCH_COUNTS");
    std::map<std::string, double> bytes;
    FILE* f = std::fopen(countsPath.c_str(), "r");
    char area[64];
    unsigned long long count, files;
    while (f && std::fscanf(f, "%63s %llu %llu", area, &count, &files) == 3) bytes[area] = static_cast<double>(count);
    if (f) std::fclose(f);
    if (m.status != 0 || bytes.empty()) {
      std::fprintf(stderr, "the counting installer failed on %s (%d)\n", package.c_str(), m.status);
      return false;
    }
    double flash = bytes["package-files"] + bytes["database"] + bytes["kept-copy"] + bytes["post-log"];
    std::printf("%-16s %14s %10s %14s %10s %10s %15.4fx   (package %.2f MiB)\n", label,
                amount(bytes["package-files"]).c_str(), amount(bytes["database"]).c_str(),
                amount(bytes["kept-copy"]).c_str(), amount(bytes["post-log"]).c_str(), amount(bytes["other"]).c_str(),
                flash / static_cast<double>(content.bytes), fileSize(package) / 1048576.0);
  }
  std::error_code ec;
  stdfs::remove_all(root, ec);
  stdfs::remove(imageNpk, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMiB = 64;
  int rounds = 7;
  int diskRounds = 5;
  uint64_t rssMiB = 256;
  std::string compared;
  std::string tmpfsBase = "/dev/shm";
  std::string diskBase = "/var/tmp";
  bool keep = false;
  bool upgrade = false;
  bool useLoop = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--size" && hasValue) sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--rounds" && hasValue) rounds = std::atoi(argv[++i]);
    else if (a == "--tmpfs" && hasValue) tmpfsBase = argv[++i];
    else if (a == "--disk" && hasValue) diskBase = argv[++i];
    else if (a == "--disk-rounds" && hasValue) diskRounds = std::atoi(argv[++i]);
    else if (a == "--rss-mib" && hasValue) rssMiB = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--compare" && hasValue) compared = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--upgrade") upgrade = true;
    else if (a == "--no-loop") useLoop = false;
    else if (a == "--help" || a == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    } else {
      std::fputs(usageText, stderr);
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  if (!isTmpfs(tmpfsBase)) {
    std::fprintf(stderr, "%s is not a tmpfs; mount one (mount -t tmpfs tmpfs DIR) and pass --tmpfs DIR\n",
                 tmpfsBase.c_str());
    return 1;
  }
  std::string work = makeWorkDir(tmpfsBase);
  if (work.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string log = work + "/setup.log";
  std::string tree = work + "/tree";
  double started = now();
  Content content;
  if (!makeTree(tree, sizeMiB, content)) {
    std::fprintf(stderr, "cannot write the tree under %s\n", tree.c_str());
    return 1;
  }

  // The three packages of the same tree, all deflated at level 9 (pkgtool's level).
  std::string npk = work + "/bench.npk", tgz = work + "/bench.tar.gz", deb = work + "/bench.deb";
  std::string debDir = work + "/debroot";
  bool built =
      runQuiet({PKGTOOL_PATH, "build", "--name", "bench", "--version", "7.16", "--build-time", "1700000000", "--key",
                SIGNING_KEY_PATH, "--output", npk, tree},
               log) &&
      runQuiet({"sh", "-c", "tar -cf - -C '" + tree + "' . | gzip -9 > '" + tgz + "'"}, log) &&
      runQuiet({"cp", "-al", tree, debDir}, log) && runQuiet({"mkdir", debDir + "/DEBIAN"}, log) &&
      runQuiet({"sh", "-c",
                "printf 'Package: bench\\nVersion: 7.16\\nArchitecture: all\\nMaintainer: bench <bench@localhost>\\n"
                "Description: install benchmark\\n' > '" +
                    debDir + "/DEBIAN/control'"},
               log) &&
      runQuiet({"dpkg-deb", "--root-owner-group", "-Zgzip", "-z9", "--build", debDir, deb}, log);
  if (!built) {
    std::fprintf(stderr, "building the packages failed; see %s\n", log.c_str());
    return 1;
  }
  std::error_code ec;
  stdfs::remove_all(debDir, ec);
  std::printf("content: %zu files, %.1f MiB; package %.1f MiB, .tar.gz %.1f MiB, .deb %.1f MiB (setup %.1f s)\n",
              content.files, content.bytes / 1048576.0, fileSize(npk) / 1048576.0,
              fileSize(tgz) / 1048576.0, fileSize(deb) / 1048576.0, now() - started);

  std::vector<Contestant> contestants = {
      {"floor", npk, floorCommand, FLOOR_PATH, "none"},
      {"installer", npk, installerCommand, INSTALLER_PATH, ""},
      {"tar -xzf", tgz, tarCommand, "/usr/bin/tar", ""},
      {"dpkg-deb -x", deb, dpkgCommand, "/usr/bin/dpkg-deb", ""},
  };
  if (!compared.empty()) contestants.push_back({"compared", npk, installerCommand, compared, ""});
  bool ok = runRounds("tmpfs", contestants, {false, true}, rounds, work, tree, false);
  if (ok && upgrade) {
    // The floor reads the package once; the upgrade reads it twice (a hashing-only pass that
    // checks every signature before anything is written, then the install).
    std::vector<Contestant> upgrades = {{"floor", npk, floorCommand, FLOOR_PATH, "none"},
                                        {"installer", npk, upgradeCommand, INSTALLER_PATH, "", true}};
    if (!compared.empty()) upgrades.push_back({"compared", npk, upgradeCommand, compared, "", true});
    ok = runRounds("upgrade from the download directory (tmpfs)", upgrades, {false}, rounds, work, tree, false);
  }

  if (ok && diskRounds > 0) {
    // Room for a root of every contestant at once, the kept copy and the file system's own.
    std::string mount = useLoop && !isTmpfs(diskBase) ? mountDisk(diskBase, 4 * sizeMiB + 256, log) : "";
    std::string diskWork = mount.empty() ? makeWorkDir(diskBase) : mount;
    std::string where = mount.empty() ? "roots in " + diskBase + " itself" : "a fresh ext4 image loop-mounted, in " + diskBase;
    if (mount.empty() && useLoop) {
      std::printf("\nnote: cannot make and loop-mount an ext4 image in %s (not root, or mounting not allowed); the "
                  "disk roots go in the directory itself\n",
                  diskBase.c_str());
    }
    if (diskWork.empty() || isTmpfs(diskBase)) {
      std::fprintf(stderr, "no directory on a real disk under %s\n", diskBase.c_str());
      ok = false;
    } else {
      std::vector<Contestant> onDisk = {
          {"floor sync once", npk, floorCommand, FLOOR_PATH, "once"},
          {"floor fsync each", npk, floorCommand, FLOOR_PATH, "each"},
          {"installer", npk, installerCommand, INSTALLER_PATH, ""},
          {"tar -xzf", tgz, tarCommand, "/usr/bin/tar", ""},
          {"dpkg-deb -x", deb, dpkgCommand, "/usr/bin/dpkg-deb", ""},
      };
      if (!compared.empty()) onDisk.push_back({"compared", npk, installerCommand, compared, ""});
      std::string title = "disk (" + where + "; packages read from tmpfs)";
      ok = runRounds(title.c_str(), onDisk, {false}, diskRounds, diskWork, tree, true);
      if (ok) ok = reportSyncs(diskWork, npk);
      if (mount.empty()) stdfs::remove_all(diskWork, ec);
      else unmountDisk(mount, log);
    }
  }
  if (ok) ok = reportBytesWritten(work, tree, content, npk);
  if (ok && rssMiB > 0) ok = reportRssBySize(work, npk, content, rssMiB);
  if (!keep) stdfs::remove_all(work, ec);
  else std::printf("kept %s\n", work.c_str());
  return ok ? 0 : 1;
}
