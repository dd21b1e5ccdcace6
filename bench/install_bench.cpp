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
//   install_bench [options]   (as root: the installer changes root)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace {

namespace stdfs = std::filesystem;

const char* const usageText = R"(usage: install_bench [options]   (as root: the installer changes root)

  --size MIB       content of the package in MiB (default 64); the 4000 small files stay,
                   the four large ones grow
  --rounds N       rounds on tmpfs (default 7)
  --tmpfs DIR      where the packages and the tmpfs roots go (default /dev/shm; a tmpfs)
  --disk DIR       a directory on a real disk for the disk variant (default /var/tmp)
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
// Content

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

enum class Kind { text, binary, random };

// Text: words of a small vocabulary, the frequent ones far more often (configuration files,
// scripts, translations). Deflates to about a third.
void fillText(std::string& out, size_t size, Random& rng) {
  static std::vector<std::string> words = [] {
    std::vector<std::string> list;
    Random r{0x9e3779b97f4a7c15ull};
    for (int i = 0; i < 600; ++i) {
      std::string w;
      for (size_t n = 2 + r.below(9); n > 0; --n) w += static_cast<char>('a' + r.below(26));
      list.push_back(w);
    }
    return list;
  }();
  while (out.size() < size) {
    // The minimum of two draws favours the first words.
    size_t index = std::min(rng.below(words.size()), rng.below(words.size()));
    out += words[index];
    out += rng.below(12) == 0 ? '\n' : ' ';
  }
  out.resize(size);
}

// Binary: 32-bit words, half from a small table of common instructions, half with random low
// bits (addresses, constants). Deflates to about 60%.
void fillBinary(std::string& out, size_t size, Random& rng) {
  static std::vector<uint32_t> common = [] {
    std::vector<uint32_t> table;
    Random r{0x2545f4914f6cdd1dull};
    for (int i = 0; i < 256; ++i) table.push_back(static_cast<uint32_t>(r.next()));
    return table;
  }();
  while (out.size() < size) {
    uint64_t draw = rng.next();
    uint32_t word = (draw & 1) ? common[(draw >> 8) % common.size()]
                               : (0x3c000000u | static_cast<uint32_t>((draw >> 16) & 0x3fffff));
    out.append(reinterpret_cast<const char*>(&word), 4);
  }
  out.resize(size);
}

// Already compressed data (images, firmware blobs).
void fillRandom(std::string& out, size_t size, Random& rng) {
  while (out.size() < size) {
    uint64_t word = rng.next();
    out.append(reinterpret_cast<const char*>(&word), 8);
  }
  out.resize(size);
}

// Size of a file, or -1 when it is not there.
int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool writeFile(const std::string& path, const std::string& data) {
  std::error_code ec;
  stdfs::create_directories(stdfs::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

struct Content {
  size_t files = 0;
  uint64_t bytes = 0;
};

// The tree of the package: 4000 small files in 120 directories and four large files.
bool makeTree(const std::string& dir, uint64_t sizeMiB, Content& content) {
  Random rng{0x853c49e6748fea9bull};
  const char* tops[] = {"bin", "lib", "etc", "usr/share", "lib/modules", "home/web"};
  std::string data;
  for (int i = 0; i < 4000; ++i) {
    // Sizes spread evenly over orders of magnitude, 64 bytes to 24 KiB.
    double exponent = 6.0 + (14.6 - 6.0) * static_cast<double>(rng.below(1000000)) / 1e6;
    size_t size = static_cast<size_t>(std::exp2(exponent));
    uint64_t roll = rng.below(100);
    Kind kind = roll < 55 ? Kind::text : roll < 95 ? Kind::binary : Kind::random;
    data.clear();
    if (kind == Kind::text) fillText(data, size, rng);
    else if (kind == Kind::binary) fillBinary(data, size, rng);
    else fillRandom(data, size, rng);
    std::string path = dir + "/" + tops[i % 6] + "/d" + std::to_string(i % 120) + "/f" + std::to_string(i) +
                       (kind == Kind::text ? ".conf" : ".so");
    if (!writeFile(path, data)) return false;
    content.files++;
    content.bytes += size;
  }
  uint64_t smallBytes = content.bytes;
  uint64_t largeBytes = (sizeMiB << 20) > smallBytes + (4u << 20) ? (sizeMiB << 20) - smallBytes : 4u << 20;
  struct Large {
    const char* name;
    Kind kind;
    unsigned parts;  // of 12
  } large[] = {{"lib/libbig.so", Kind::binary, 6},
               {"boot/firmware.bin", Kind::random, 3},
               {"usr/share/doc/manual.txt", Kind::text, 2},
               {"bin/daemon", Kind::binary, 1}};
  for (const Large& l : large) {
    data.clear();
    size_t size = static_cast<size_t>(largeBytes * l.parts / 12);
    if (l.kind == Kind::text) fillText(data, size, rng);
    else if (l.kind == Kind::binary) fillBinary(data, size, rng);
    else fillRandom(data, size, rng);
    if (!writeFile(dir + "/" + l.name, data)) return false;
    content.files++;
    content.bytes += size;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Processes

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs argv with stdin from a file or through a pipe (fed by a separate process), stdout to
// /dev/null and stderr to errPath. Returns the exit status, or -1.
struct Measured {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  long maxRssKiB = 0;
};

Measured runMeasured(const std::vector<std::string>& argv, const std::string& input, bool viaPipe,
                     const std::string& errPath) {
  Measured m;
  int pipeEnds[2] = {-1, -1};
  if (viaPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return m;
  double start = now();
  pid_t feeder = -1;
  if (viaPipe) {
    feeder = ::fork();
    if (feeder == 0) {
      ::close(pipeEnds[0]);
      int in = ::open(input.c_str(), O_RDONLY);
      static char buffer[1 << 20];
      ssize_t n;
      while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(pipeEnds[1], buffer + done, static_cast<size_t>(n - done));
          if (w <= 0) _exit(1);
          done += w;
        }
      }
      _exit(0);
    }
  }
  pid_t child = ::fork();
  if (child == 0) {
    int in = viaPipe ? pipeEnds[0] : ::open(input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  if (viaPipe) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
  }
  int status = 0;
  struct rusage usage;
  if (::wait4(child, &status, 0, &usage) == child) {
    m.wall = now() - start;
    m.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.maxRssKiB = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (feeder > 0) ::waitpid(feeder, nullptr, 0);
  return m;
}

// Setup commands: true on exit status 0.
bool runQuiet(const std::vector<std::string>& argv, const std::string& errPath) {
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

// The directories an installer root starts with.
bool prepareRoot(const std::string& root) {
  std::error_code ec;
  stdfs::remove_all(root, ec);
  for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) {
    stdfs::create_directories(root + "/" + dir, ec);
    if (ec) return false;
  }
  return true;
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
  double wall, cpu, ratio, cpuRatio;
  long rss;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  double wall, wallMin, wallMax, cpu, ratio, ratioMin, ratioMax, cpuRatio;
  long rss;
};

Summary summarise(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, ratio, cpuRatio;
  long rss = 0;
  for (const Sample& s : samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
    ratio.push_back(s.ratio);
    cpuRatio.push_back(s.cpuRatio);
    rss = std::max(rss, s.rss);
  }
  return {median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
          median(cpu), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
          *std::max_element(ratio.begin(), ratio.end()), median(cpuRatio), rss};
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
      samples[key].push_back({m.wall, m.cpu, m.wall / reference.wall, m.cpu / reference.cpu, m.maxRssKiB});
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
      std::printf("%-16s %-5s %9.1f %9.1f..%-9.1f %14.3f %9.3f %9.3f %9.1f %9.3f   peak RSS %6ld KiB\n",
                  contestants[index].name.c_str(), viaPipe ? "pipe" : "file", s.wall * 1e3, s.wallMin * 1e3,
                  s.wallMax * 1e3, s.ratio, s.ratioMin, s.ratioMax, s.cpu * 1e3, s.cpuRatio, s.rss);
    }
  }
  std::fflush(stdout);
  return true;
}

// The installer's peak RSS for packages of one file of growing size, beside the main package:
// memory must not follow the bytes of a package (only its number of files, which the
// Manifest holds).
bool reportRssBySize(const std::string& work, const std::string& mainPackage, const Content& content,
                     uint64_t largeMiB) {
  std::printf("\npeak RSS of the installer (from a pipe)\n");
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

bool isTmpfs(const std::string& path) {
  struct statfs st;
  return ::statfs(path.c_str(), &st) == 0 && static_cast<unsigned long>(st.f_type) == TMPFS_MAGIC;
}

std::string makeWorkDir(const std::string& base) {
  std::string dir = base + "/install-benchXXXXXX";
  if (!::mkdtemp(dir.data())) return "";
  return dir;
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
    std::vector<Contestant> upgrades = {{"installer", npk, upgradeCommand, INSTALLER_PATH, "", true}};
    if (!compared.empty()) upgrades.push_back({"compared", npk, upgradeCommand, compared, "", true});
    ok = runRounds("upgrade from the download directory (tmpfs)", upgrades, {false}, rounds, work, tree, false);
  }

  if (ok && diskRounds > 0) {
    std::string diskWork = makeWorkDir(diskBase);
    if (diskWork.empty() || isTmpfs(diskBase)) {
      std::fprintf(stderr, "no directory on a real disk under %s\n", diskBase.c_str());
      ok = false;
    } else {
      std::vector<Contestant> onDisk = {
          {"floor sync once", npk, floorCommand, FLOOR_PATH, "once"},
          {"floor fsync each", npk, floorCommand, FLOOR_PATH, "each"},
          {"installer", npk, installerCommand, INSTALLER_PATH, ""},
      };
      if (!compared.empty()) onDisk.push_back({"compared", npk, installerCommand, compared, ""});
      std::string title = "disk (roots under " + diskBase + ", packages read from tmpfs)";
      ok = runRounds(title.c_str(), onDisk, {false}, diskRounds, diskWork, tree, true);
      stdfs::remove_all(diskWork, ec);
    }
  }
  if (ok && rssMiB > 0) ok = reportRssBySize(work, npk, content, rssMiB);
  if (!keep) stdfs::remove_all(work, ec);
  else std::printf("kept %s\n", work.c_str());
  return ok ? 0 : 1;
}
