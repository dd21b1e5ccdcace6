// An upgrade that changes a few percent of a large package: what the installer writes and how
// long it takes, against writing every file anew.
//
// Setup writes the tree of install_bench (thousands of small files, four large ones), copies
// it and changes one byte in randomly chosen files until the changed files hold the chosen
// share of the bytes (5 % by default), and builds both trees into signed packages of one name
// (7.16, then 7.17). A base root gets the first installed; every run starts from a copy of it
// and upgrades to the second from the download directory (the installer's upgrade mode):
//
//   upgrade       the installer as it is: files equal to the installed ones stay in place
//   full rewrite  the same installer after every installed file of the package was given
//                 other permission bits, so that no file is equal and each is written again
//                 (the work of an upgrade that compares nothing)
//   compared      another build of the installer (--compare PATH), say of an earlier commit
//
// Bytes are counted by a copy of the installer whose file-system seam counts every byte
// written, by area (bench/countingInstaller.cpp), once per contestant; on a disk the bytes
// the kernel saw dirtied (wait4's block count) are shown beside them. Times are medians over
// rounds in rotating order, each also taken as a ratio to the full rewrite of the same round.
//
// A second part times an upgrade of many small packages on a router with many installed (300
// of 1,000 by default): the installer's work per package that does not follow its bytes (the
// admission rules, the scheduled-action pass after every package, the choice of candidates).
//
//   upgrade_bench [options]   (as root: the installer changes root)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/benchSupport.h"

namespace {

using namespace bench;
namespace stdfs = std::filesystem;

const char* const usageText = R"(usage: upgrade_bench [options]   (as root: the installer changes root)

  --size MIB        content of the package in MiB (default 64)
  --changed PERCENT share of the bytes in changed files (default 5)
  --rounds N        rounds on tmpfs (default 7)
  --tmpfs DIR       where the packages and the tmpfs roots go (default /dev/shm; a tmpfs)
  --disk DIR        a directory on a real disk for the disk variant (default /var/tmp)
  --disk-rounds N   rounds of the disk variant (default 3; 0 skips it)
  --compare PATH    also run another build of the installer in every round, as "compared"
  --installed N     packages installed for the many-packages part (default 1000; 0 skips it)
  --upgraded N      of which the upgrade replaces N (default 300)
  --keep            leave the work directory for a look afterwards
)";

struct TreeFile {
  std::string relative;  // "/bin/d1/f1.so"
  uint64_t size;
};

std::vector<TreeFile> listTree(const std::string& dir) {
  std::vector<TreeFile> files;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back({it->path().string().substr(dir.size()), it->file_size(ec)});
  }
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.relative < b.relative; });
  return files;
}

bool readWhole(const std::string& path, std::string& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  return std::fclose(f) == 0;
}

struct Change {
  size_t files = 0;
  uint64_t bytes = 0;
};

// Changes one byte of files picked at random, each no larger than what is left of the share,
// until the changed files hold share of all bytes.
bool changeTree(const std::string& dir, double share, Change& change) {
  std::vector<TreeFile> files = listTree(dir);
  uint64_t total = 0;
  for (const TreeFile& f : files) total += f.size;
  const uint64_t target = static_cast<uint64_t>(static_cast<double>(total) * share);
  Random rng{0x243f6a8885a308d3ull};
  for (size_t i = files.size(); i > 1; --i) std::swap(files[i - 1], files[rng.below(i)]);
  std::string data;
  for (const TreeFile& f : files) {
    if (change.bytes >= target) break;
    if (f.size == 0 || change.bytes + f.size > target + target / 50) continue;
    if (!readWhole(dir + f.relative, data)) return false;
    data[rng.below(data.size())] ^= 0x5a;
    if (!writeFile(dir + f.relative, data)) return false;
    change.files++;
    change.bytes += f.size;
  }
  return true;
}

// Every file of the tree is in place with its content.
bool sameContent(const std::string& tree, const std::string& flash) {
  std::string expected, found;
  for (const TreeFile& f : listTree(tree)) {
    if (!readWhole(tree + f.relative, expected) || !readWhole(flash + f.relative, found) || expected != found) {
      std::fprintf(stderr, "missing or wrong: %s\n", (flash + f.relative).c_str());
      return false;
    }
  }
  return true;
}

struct Counts {
  std::map<std::string, uint64_t> bytes, files;
};

bool readCounts(const std::string& path, Counts& counts) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char area[64];
  unsigned long long bytes, files;
  while (std::fscanf(f, "%63s %llu %llu", area, &bytes, &files) == 3) {
    counts.bytes[area] = bytes;
    counts.files[area] = files;
  }
  std::fclose(f);
  return !counts.bytes.empty();
}

struct Contestant {
  std::string name;
  std::string program;
  bool changeModes;  // give the installed files other permission bits first
};

struct Setup {
  std::string work;  // on tmpfs: trees, packages, logs
  std::string newTree;
  std::string oldPackage, newPackage;
  std::vector<TreeFile> oldFiles;
};

// A copy of base at root, the new package in its download directory, and for a full rewrite
// other permission bits on every installed file of the package.
bool prepareUpgradeRoot(const Setup& setup, const std::string& base, const std::string& root, bool changeModes) {
  std::error_code ec;
  stdfs::remove_all(root, ec);
  if (!runQuiet({"cp", "-a", base, root}, setup.work + "/setup.log")) return false;
  stdfs::copy_file(setup.newPackage, root + "/rw/pckg/.download/bench.npk", ec);
  if (ec) return false;
  if (changeModes) {
    for (const TreeFile& f : setup.oldFiles) {
      if (::chmod((root + "/flash" + f.relative).c_str(), 0600) != 0) return false;
    }
  }
  return true;
}

// The base root: the old version installed.
bool makeBase(const Setup& setup, const std::string& base) {
  if (!prepareRoot(base)) return false;
  Measured m = runMeasured({INSTALLER_PATH, "-r", base, "-"}, setup.oldPackage, false, setup.work + "/stderr.txt");
  if (m.status != 0) std::fprintf(stderr, "installing the old version failed (%d)\n", m.status);
  return m.status == 0;
}

bool reportBytes(const Setup& setup, const std::string& base, const std::string& dir, const Change& change,
                 const std::vector<Contestant>& contestants, bool onDisk) {
  std::printf("\nbytes written (%s), changed files hold %.2f MiB\n", onDisk ? "disk" : "tmpfs",
              change.bytes / 1048576.0);
  std::printf("%-14s %14s %8s %10s %10s %10s %12s", "", "package files", "files", "database", "post-log", "other",
              "of changed");
  if (onDisk) std::printf(" %14s", "kernel saw");
  std::printf("\n");
  std::string root = dir + "/root";
  for (const Contestant& c : contestants) {
    if (c.program != INSTALLER_PATH) continue;  // only this build's copy counts
    if (!prepareUpgradeRoot(setup, base, root, c.changeModes)) return false;
    if (onDisk) ::sync();
    std::string countsPath = setup.work + "/counts.txt";
    ::setenv("INSTALLER_BENCH_COUNTS", countsPath.c_str(), 1);
    Measured m = runMeasured({COUNTING_INSTALLER_PATH, "-r", root}, "/dev/null", false, setup.work + "/stderr.txt");
    ::unsetenv("INSTALLER_BENCH_COUNTS");
    Counts counts;
    if (m.status != 0 || !readCounts(countsPath, counts)) {
      std::fprintf(stderr, "the counting installer failed (%d); see %s/stderr.txt\n", m.status, setup.work.c_str());
      return false;
    }
    std::printf("%-14s %10.2f MiB %8llu %6.1f KiB %6.1f KiB %6.1f KiB %11.3fx", c.name.c_str(),
                counts.bytes["package-files"] / 1048576.0,
                static_cast<unsigned long long>(counts.files["package-files"]), counts.bytes["database"] / 1024.0,
                counts.bytes["post-log"] / 1024.0, counts.bytes["other"] / 1024.0,
                static_cast<double>(counts.bytes["package-files"]) / static_cast<double>(change.bytes));
    if (onDisk) std::printf(" %10.2f MiB", m.outputBlocks * 512 / 1048576.0);
    std::printf("\n");
  }
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return true;
}

bool runRounds(const Setup& setup, const std::string& dir, const std::vector<Contestant>& contestants, int rounds,
               bool onDisk) {
  std::string base = dir + "/base";
  std::string root = dir + "/root";
  if (!makeBase(setup, base)) return false;
  std::map<size_t, std::vector<double>> walls, cpus, ratios;
  std::vector<bool> checked(contestants.size(), false);
  for (int round = 0; round < rounds; ++round) {
    std::map<size_t, Measured> results;
    for (size_t k = 0; k < contestants.size(); ++k) {
      size_t index = (k + static_cast<size_t>(round)) % contestants.size();
      const Contestant& c = contestants[index];
      if (!prepareUpgradeRoot(setup, base, root, c.changeModes)) {
        std::fprintf(stderr, "cannot prepare %s\n", root.c_str());
        return false;
      }
      if (onDisk) ::sync();
      Measured m = runMeasured({c.program, "-r", root}, "/dev/null", false, setup.work + "/stderr.txt");
      if (m.status != 0) {
        std::fprintf(stderr, "%s failed with status %d; see %s/stderr.txt\n", c.name.c_str(), m.status,
                     setup.work.c_str());
        return false;
      }
      if (!checked[index]) {
        if (!sameContent(setup.newTree, root + "/flash")) return false;
        checked[index] = true;
      }
      results[index] = m;
    }
    for (const auto& [index, m] : results) {
      walls[index].push_back(m.wall);
      cpus[index].push_back(m.cpu);
      ratios[index].push_back(m.wall / results[1].wall);
    }
  }
  std::printf("\nupgrade time (%s, %d rounds)\n%-14s %12s %12s %18s\n", onDisk ? "disk" : "tmpfs", rounds, "",
              "wall ms", "CPU ms", "to full rewrite");
  for (size_t i = 0; i < contestants.size(); ++i) {
    std::printf("%-14s %12.1f %12.1f %12.3f (%.3f..%.3f)\n", contestants[i].name.c_str(), median(walls[i]) * 1e3,
                median(cpus[i]) * 1e3, median(ratios[i]), *std::min_element(ratios[i].begin(), ratios[i].end()),
                *std::max_element(ratios[i].begin(), ratios[i].end()));
  }
  std::fflush(stdout);
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return true;
}

std::string packageName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "pkg%05d", i);
  return name;
}

// The base root of the many-packages part: "system" and count packages in dependency chains
// of ten, with a provided service every 25, each owning one small file; and the new versions
// (7.17) of upgraded of them, spread over the set, in the download directory.
bool makeManyPackages(const Setup& setup, const std::string& base, int count, int upgraded) {
  std::error_code ec;
  stdfs::remove_all(base, ec);
  const std::string log = setup.work + "/setup.log";
  auto depsOf = [](int i) {
    std::vector<std::string> deps = {"system:7.1"};
    if (i % 10 != 0) deps.push_back(packageName(i - 1) + ":7.16");
    if (i % 25 == 7 && i % 10 != 0) deps.push_back("svc" + std::to_string(i / 25));
    return deps;
  };
  auto provideOf = [](int i) { return i % 25 == 0 ? "svc" + std::to_string(i / 25) : std::string(); };
  const std::string v716 = "118515200";  // 7.16 packed, as the database stores it
  bool ok = writeFile(base + "/flash/var/pdb/system/version", "119040000 1700000000\n") &&
            writeFile(base + "/flash/var/pdb/system/deps", "") && writeFile(base + "/flash/var/pdb/system/files", "");
  for (int i = 0; ok && i < count; ++i) {
    std::string dir = base + "/flash/var/pdb/" + packageName(i) + "/";
    std::string deps;
    for (const std::string& d : depsOf(i)) {
      std::string name = d.substr(0, d.find(':'));
      deps += name + (name == "system" ? " 117506048 0\n" : d.find(':') == std::string::npos ? " 0 0\n" : " " + v716 + " 0\n");
    }
    ok = writeFile(dir + "version", v716 + " 1700000000\n") && writeFile(dir + "deps", deps) &&
         (provideOf(i).empty() || writeFile(dir + "provides", provideOf(i) + " 0 0 0\n")) &&
         writeFile(dir + "files", "flash/opt/" + packageName(i) + "/data\n") &&
         writeFile(base + "/flash/opt/" + packageName(i) + "/data", "version 7.16 of " + packageName(i) + "\n");
  }
  for (const char* d : {"ram", "rw/pckg/.download", "tmp"}) stdfs::create_directories(base + "/" + d, ec);
  for (int k = 0; ok && k < upgraded; ++k) {
    int i = static_cast<int>(static_cast<int64_t>(k) * count / upgraded);
    std::string tree = setup.work + "/many-tree";
    stdfs::remove_all(tree, ec);
    ok = writeFile(tree + "/opt/" + packageName(i) + "/data", "version 7.17 of " + packageName(i) + "\n");
    std::vector<std::string> argv = {PKGTOOL_PATH, "build", "--name", packageName(i), "--version", "7.17",
                                     "--build-time", "1700000000", "--key", SIGNING_KEY_PATH};
    for (const std::string& d : depsOf(i)) argv.insert(argv.end(), {"--dep", d});
    if (!provideOf(i).empty()) argv.insert(argv.end(), {"--provides", provideOf(i)});
    argv.insert(argv.end(), {"--output", base + "/rw/pckg/.download/" + packageName(i) + ".npk", tree});
    ok = ok && runQuiet(argv, log);
  }
  return ok;
}

// The many-packages part: the installer's whole upgrade run, median of rounds.
bool runManyPackages(const Setup& setup, int count, int upgraded, int rounds) {
  std::string base = setup.work + "/many-base";
  std::string root = setup.work + "/many-root";
  double started = now();
  if (!makeManyPackages(setup, base, count, upgraded)) {
    std::fprintf(stderr, "setting up the many-packages part failed; see %s/setup.log\n", setup.work.c_str());
    return false;
  }
  std::printf("\nmany packages: an upgrade of %d of %d installed packages (setup %.1f s)\n", upgraded, count,
              now() - started);
  std::vector<double> walls, cpus;
  for (int round = 0; round < rounds; ++round) {
    std::error_code ec;
    stdfs::remove_all(root, ec);
    if (!runQuiet({"cp", "-a", base, root}, setup.work + "/setup.log")) return false;
    Measured m = runMeasured({INSTALLER_PATH, "-r", root}, "/dev/null", false, setup.work + "/stderr.txt");
    if (m.status != 0) {
      std::fprintf(stderr, "the upgrade failed with status %d; see %s/stderr.txt\n", m.status, setup.work.c_str());
      return false;
    }
    walls.push_back(m.wall);
    cpus.push_back(m.cpu);
  }
  std::string version;
  readWhole(root + "/flash/var/pdb/" + packageName(0) + "/version", version);
  if (version.rfind("118580736 ", 0) != 0) {  // 7.17 packed
    std::fprintf(stderr, "the upgrade left %s at %s\n", packageName(0).c_str(), version.c_str());
    return false;
  }
  std::printf("%-14s %12s %12s\n%-14s %12.1f %12.1f   (%d rounds)\n", "", "wall ms", "CPU ms", "installer",
              median(walls) * 1e3, median(cpus) * 1e3, rounds);
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMiB = 64;
  double changedPercent = 5;
  int rounds = 7;
  int diskRounds = 3;
  std::string tmpfsBase = "/dev/shm";
  std::string diskBase = "/var/tmp";
  std::string compared;
  int installedCount = 1000;
  int upgradedCount = 300;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--size" && hasValue) sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--changed" && hasValue) changedPercent = std::strtod(argv[++i], nullptr);
    else if (a == "--rounds" && hasValue) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--tmpfs" && hasValue) tmpfsBase = argv[++i];
    else if (a == "--disk" && hasValue) diskBase = argv[++i];
    else if (a == "--disk-rounds" && hasValue) diskRounds = std::atoi(argv[++i]);
    else if (a == "--compare" && hasValue) compared = argv[++i];
    else if (a == "--installed" && hasValue) installedCount = std::atoi(argv[++i]);
    else if (a == "--upgraded" && hasValue) upgradedCount = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    } else {
      std::fputs(usageText, stderr);
      return 2;
    }
  }
  if (!isTmpfs(tmpfsBase)) {
    std::fprintf(stderr, "%s is not a tmpfs; pass --tmpfs DIR\n", tmpfsBase.c_str());
    return 1;
  }
  Setup setup;
  setup.work = makeWorkDir(tmpfsBase);
  if (setup.work.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string log = setup.work + "/setup.log";
  std::string oldTree = setup.work + "/old";
  setup.newTree = setup.work + "/new";
  setup.oldPackage = setup.work + "/old.npk";
  setup.newPackage = setup.work + "/new.npk";
  double started = now();
  Content content;
  Change change;
  bool built = makeTree(oldTree, sizeMiB, content) && runQuiet({"cp", "-a", oldTree, setup.newTree}, log) &&
               changeTree(setup.newTree, changedPercent / 100, change);
  for (const auto& [tree, package, version] :
       {std::tuple{oldTree, setup.oldPackage, "7.16"}, std::tuple{setup.newTree, setup.newPackage, "7.17"}}) {
    built = built && runQuiet({PKGTOOL_PATH, "build", "--name", "bench", "--version", version, "--build-time",
                               "1700000000", "--key", SIGNING_KEY_PATH, "--output", package, tree},
                              log);
  }
  if (!built) {
    std::fprintf(stderr, "setup failed; see %s\n", log.c_str());
    return 1;
  }
  setup.oldFiles = listTree(oldTree);
  std::printf("content: %zu files, %.1f MiB; %zu files changed, holding %.2f MiB (%.1f %%); package %.1f MiB "
              "(setup %.1f s)\n",
              content.files, content.bytes / 1048576.0, change.files, change.bytes / 1048576.0,
              100.0 * static_cast<double>(change.bytes) / static_cast<double>(content.bytes),
              fileSize(setup.newPackage) / 1048576.0, now() - started);

  std::vector<Contestant> contestants = {{"upgrade", INSTALLER_PATH, false}, {"full rewrite", INSTALLER_PATH, true}};
  if (!compared.empty()) contestants.push_back({"compared", compared, false});
  bool ok = runRounds(setup, setup.work, contestants, rounds, false) &&
            reportBytes(setup, setup.work + "/base", setup.work, change, contestants, false);
  if (ok && diskRounds > 0) {
    std::string diskWork = makeWorkDir(diskBase);
    if (diskWork.empty() || isTmpfs(diskBase)) {
      std::fprintf(stderr, "no directory on a real disk under %s\n", diskBase.c_str());
      ok = false;
    } else {
      ok = runRounds(setup, diskWork, contestants, diskRounds, true) &&
           reportBytes(setup, diskWork + "/base", diskWork, change, contestants, true);
      std::error_code ec;
      stdfs::remove_all(diskWork, ec);
    }
  }
  if (ok && installedCount > 0) {
    ok = runManyPackages(setup, installedCount, std::min(upgradedCount, installedCount), rounds);
  }
  std::error_code ec;
  if (!keep) stdfs::remove_all(setup.work, ec);
  else std::printf("kept %s\n", setup.work.c_str());
  return ok ? 0 : 1;
}
