// Shared by the benchmarks that run the installer: the generated tree of a router's software,
// child processes with their time and memory, and small file helpers.
#include "bench/benchSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace bench {

namespace stdfs = std::filesystem;

// Text: words of a small vocabulary, the frequent ones far more often (configuration files,
// scripts, translations). Deflates to about a third.
void fillText(std::string& out, size_t size, Random& rng) {
  // Built once, on the first call, from its own fixed-seed generator, so the vocabulary is the
  // same whatever rng the caller passes: 600 words of 2 to 10 letters (2 + below(9)).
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
    // About one separator in 12 is a newline.
    out += rng.below(12) == 0 ? '\n' : ' ';
  }
  // The loop can overshoot by one word and its separator; this trims the output to exactly size
  // bytes.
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
    // The low bit picks the branch. Bits 8 and up index the 256-entry table. The other branch
    // fixes the top bits and takes 22 random bits from bit 16 up.
    uint32_t word = (draw & 1) ? common[(draw >> 8) % common.size()]
                               : (0x3c000000u | static_cast<uint32_t>((draw >> 16) & 0x3fffff));
    out.append(reinterpret_cast<const char*>(&word), 4);
  }
  // Drops the tail of the last word when size is not a multiple of 4, and likewise for 8 in
  // fillRandom.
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

int64_t fileSize(const std::string& path) {
  struct stat st;
  // Any stat failure gives -1, not only a missing file.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool writeFile(const std::string& path, const std::string& data) {
  std::error_code ec;
  // The error is ignored here; if the directory is missing, fopen fails and the result is false.
  stdfs::create_directories(stdfs::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose always runs. It can report a deferred write error, so the result is true only when both
  // the write and the close succeeded.
  return std::fclose(f) == 0 && ok;
}

// One fixed-seed rng feeds every draw in order, so the same arguments give the same tree. Adding
// or moving a draw changes every later file.
bool makeTree(const std::string& dir, uint64_t sizeMiB, Content& content, int smallFiles) {
  Random rng{0x853c49e6748fea9bull};
  const char* tops[] = {"bin", "lib", "etc", "usr/share", "lib/modules", "home/web"};
  std::string data;
  for (int i = 0; i < smallFiles; ++i) {
    // Sizes spread evenly over orders of magnitude, 64 bytes to 24 KiB.
    double exponent = 6.0 + (14.6 - 6.0) * static_cast<double>(rng.below(1000000)) / 1e6;
    size_t size = static_cast<size_t>(std::exp2(exponent));
    uint64_t roll = rng.below(100);
    // 55% text, 40% binary, 5% random.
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
  // The rest of the requested size, but at least 4 MiB. With sizeMiB 8 and 9 MiB of small files, 8
  // MiB is not above 13 MiB, so the large files get 4 MiB.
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
    // The parts add up to 12, so 12 MiB splits into 6, 3, 2 and 1 MiB. Integer division can leave
    // the total a few bytes short.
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

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long ownRssKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = 0;
  // Stops at the VmRSS line; the result is 0 when the file cannot be opened or has no such line.
  while (f && std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  }
  if (f) std::fclose(f);
  return kib;
}

Measured runMeasured(const std::vector<std::string>& argv, const std::string& input, bool viaPipe,
                     const std::string& errPath) {
  Measured m;
  int pipeEnds[2] = {-1, -1};
  // O_CLOEXEC matters here. The measured child gets the read end through dup2, and its copy of the
  // write end closes at exec, so it sees end of input once the feeder finishes.
  if (viaPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return m;
  // The clock starts before either fork, so the wall time includes starting the feeder.
  double start = now();
  pid_t feeder = -1;
  if (viaPipe) {
    feeder = ::fork();
    if (feeder == 0) {
      ::close(pipeEnds[0]);
      int in = ::open(input.c_str(), O_RDONLY);
      // Static, so the 1 MiB buffer is not on the child's stack.
      static char buffer[1 << 20];
      ssize_t n;
      while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(pipeEnds[1], buffer + done, static_cast<size_t>(n - done));
          if (w <= 0) _exit(1);
          done += w;
        }
      }
      // A missing input file gives an empty stream and exit 0.
      _exit(0);
    }
  }
  pid_t child = ::fork();
  if (child == 0) {
    int in = viaPipe ? pipeEnds[0] : ::open(input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 reaches Measured.status like any other exit code.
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
  // The parent must drop its ends too, or the open write end would keep the child's stdin from
  // reaching end of file.
  if (viaPipe) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
  }
  int status = 0;
  struct rusage usage;
  // The rusage is the measured child's alone; the feeder's CPU time is not counted. If wait4
  // fails, status stays -1.
  if (::wait4(child, &status, 0, &usage) == child) {
    m.wall = now() - start;
    m.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.maxRssKiB = usage.ru_maxrss;
    m.outputBlocks = usage.ru_oublock;
    // Death by a signal is reported as 128 + the signal number.
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The feeder is reaped after the measured child.
  if (feeder > 0) ::waitpid(feeder, nullptr, 0);
  return m;
}

bool runQuiet(const std::vector<std::string>& argv, const std::string& errPath) {
  pid_t child = ::fork();
  if (child == 0) {
    // O_APPEND lets successive setup commands collect in one log.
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
  // Death by a signal, or exit 127 from a failed exec, counts as failure.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // The vector is a sorted copy. An even count averages the middle pair, so {3,1,4,2} gives 2.5;
  // an empty vector gives 0.
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool isTmpfs(const std::string& path) {
  struct statfs st;
  return ::statfs(path.c_str(), &st) == 0 && static_cast<unsigned long>(st.f_type) == TMPFS_MAGIC;
}

std::string makeWorkDir(const std::string& base) {
  std::string dir = base + "/install-benchXXXXXX";
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so dir then holds the real name.
  if (!::mkdtemp(dir.data())) return "";
  return dir;
}

bool prepareRoot(const std::string& root) {
  std::error_code ec;
  // A failed removal does not stop the setup: the next call reuses ec and clears it when it
  // succeeds.
  std::filesystem::remove_all(root, ec);
  for (const char* dir : {"flash/var/pdb", "ram", "rw/pckg/.download", "tmp"}) {
    std::filesystem::create_directories(root + "/" + dir, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace bench
