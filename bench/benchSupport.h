// Shared by the benchmarks that run the installer: the generated tree of a router's software,
// child processes with their time and memory, and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A small fast generator: the trees are the same on every run.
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
void fillText(std::string& out, size_t size, Random& rng);
// Binary: 32-bit words, half from a small table of common instructions, half with random low
// bits (addresses, constants). Deflates to about 60%.
void fillBinary(std::string& out, size_t size, Random& rng);
// Already compressed data (images, firmware blobs).
void fillRandom(std::string& out, size_t size, Random& rng);

// Size of a file, or -1 when it is not there.
int64_t fileSize(const std::string& path);
// Creates the parent directories; true when every byte was written.
bool writeFile(const std::string& path, const std::string& data);

struct Content {
  size_t files = 0;
  uint64_t bytes = 0;
};

// The tree of the package: smallFiles small files in 720 directories and four large files
// that make up the rest of sizeMiB (about as compressible as a router's software).
bool makeTree(const std::string& dir, uint64_t sizeMiB, Content& content, int smallFiles = 4000);

// Monotonic seconds.
double now();

struct Measured {
  int status = -1;  // exit status, 128 + signal, or -1 when it could not be run
  double wall = 0;
  double cpu = 0;
  long maxRssKiB = 0;
  long outputBlocks = 0;  // 512-byte blocks the process dirtied on block devices (not tmpfs)
};

// The benchmark's own resident set now, in KiB. A child's peak RSS as wait4 reports it is
// never below its parent's RSS at the fork (the kernel keeps the high-water mark across exec),
// so a figure near this one says more about the benchmark than about the child.
long ownRssKiB();

// Runs argv with stdin from a file or through a pipe (fed by a separate process), stdout to
// /dev/null and stderr to errPath.
Measured runMeasured(const std::vector<std::string>& argv, const std::string& input, bool viaPipe,
                     const std::string& errPath);
// Setup commands (found on PATH), their output appended to errPath: true on exit status 0.
bool runQuiet(const std::vector<std::string>& argv, const std::string& errPath);

double median(std::vector<double> v);
bool isTmpfs(const std::string& path);
// A fresh directory under base; empty when it cannot be made.
std::string makeWorkDir(const std::string& base);

// Empties root and makes the directories an installer root starts with.
bool prepareRoot(const std::string& root);

}  // namespace bench
