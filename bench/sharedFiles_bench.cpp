// The index that keeps another package's files when packages are removed (SharedFiles), on an
// installed set of 1,000 packages of 50 files each, one file in ten listed by other packages
// too. Measured: its time, and the heap it takes beyond what the records hold
// (peakHeapBytes, and per installed file), for one package leaving and for all of them.
//
//   cmake --build build --target bench_shared_files && build/bench/bench_shared_files
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "db/database.h"
#include "records/record.h"

namespace {

size_t liveBytes = 0;
size_t peakBytes = 0;

void* allocate(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  liveBytes += malloc_usable_size(p);
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  return p;
}

void release(void* p) {
  if (!p) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}

constexpr int packageCount = 1000;
constexpr int filesPerPackage = 50;

void buildInstalled(InstalledPackages& installed) {
  for (int i = 0; i < packageCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "pkg%04d", i);
    auto record = std::make_unique<PackageRecord>(name);
    for (int f = 0; f < filesPerPackage; ++f) {
      // One file in ten is shared: each shared file is listed by five packages.
      char path[64];
      if (f % 10 == 0) std::snprintf(path, sizeof path, "/flash/usr/share/common/file%03d", (i + f / 10) % 1000);
      else std::snprintf(path, sizeof path, "/flash/usr/lib/pkg%04d/module%02d.so", i, f);
      record->files.insert(path);
    }
    installed.push_back(std::move(record));
  }
}

void measure(benchmark::State& bench, bool allLeaving) {
  InstalledPackages installed;
  buildInstalled(installed);
  std::vector<const PackageRecord*> leaving;
  if (allLeaving) {
    for (const auto& r : installed) leaving.push_back(r.get());
  } else {
    leaving.push_back(installed[packageCount / 2].get());
  }
  size_t heapPeak = 0;
  size_t shared = 0;
  for (auto _ : bench) {
    const size_t before = liveBytes;
    peakBytes = liveBytes;
    SharedFiles files(installed, leaving);
    benchmark::DoNotOptimize(files);
    heapPeak = peakBytes - before;
    shared = 0;
    for (const std::string& path : leaving[0]->files) shared += files.contains(path);
  }
  bench.counters["peakHeapBytes"] = static_cast<double>(heapPeak);
  bench.counters["bytesPerInstalledFile"] = static_cast<double>(heapPeak) / (packageCount * filesPerPackage);
  bench.counters["keptOfTheFirst"] = static_cast<double>(shared);
}

void BM_OnePackageLeaves(benchmark::State& state) { measure(state, false); }
void BM_EveryPackageLeaves(benchmark::State& state) { measure(state, true); }

BENCHMARK(BM_OnePackageLeaves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryPackageLeaves)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

BENCHMARK_MAIN();
